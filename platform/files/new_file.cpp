/*
 * Creates a file exclusively and writes, reads and seeks in it through one descriptor and its one
 * position, turning failures into exceptions that name the step.
 */
#include "platform/files/new_file.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kestrum {

namespace {

// Reads errno, so it must be called right after the failed call.
[[noreturn]] void fail(const char* step, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), std::string(step) + " " + file.string());
}

}  // namespace

NewFile::NewFile(std::filesystem::path file)
    : path_(std::move(file)), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
    if (!fd_.isOpen()) fail("open", path_);
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
    if (!writeAll(fd_.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        fail("write", path_);
    }
}

std::size_t NewFile::read(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) fail("read", path_);
        // The end of the file: asking for 100 bytes with 30 left returns 30.
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

std::int64_t NewFile::seek(std::int64_t offset, int whence) {
    const off_t position = ::lseek(fd_.get(), offset, whence);
    if (position < 0) fail("seek", path_);
    return position;
}

void NewFile::close() {
    if (!fd_.isOpen()) return;
    // Released first, so the destructor cannot close the same number again, even after a throw. On
    // Linux an interrupted close has already freed the descriptor, so EINTR is not an error and
    // must not be retried.
    if (::close(fd_.release()) != 0 && errno != EINTR) fail("write", path_);
}

}  // namespace kestrum
