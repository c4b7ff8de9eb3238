/*
 * Opens a file, checks on the open descriptor that it is regular, and maps its whole length as it
 * was at that moment.
 */
#include "platform/files/mapped_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/files/file_descriptor.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

MappedFile::MappedFile(const std::filesystem::path& file) {
    // Without blocking: opening a named pipe would wait for a writer.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isOpen()) throw FileError::cannotOpen(file, errno);
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) throw FileError::cannotOpen(file, errno);
    if (!S_ISREG(info.st_mode)) throw FileError::notRegular(file);
    // The null pointer and zero size stay, giving an empty span and nothing to unmap.
    if (info.st_size == 0) return;  // mmap refuses a length of 0
    // The mapping outlives the descriptor, which closes when the constructor ends, by return or by
    // throw.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) throw FileError::cannotOpen(file, errno);
    data_ = static_cast<const std::uint8_t*>(mapped);
    size_ = static_cast<std::size_t>(info.st_size);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace kestrum
