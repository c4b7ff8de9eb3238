/*
 * Works on the entries of an open folder through its descriptor, so the operations stay with that
 * folder even when its path comes to name another. An operation checks the entry's name, makes its
 * system call relative to fd_, and turns errno into a FileError carrying the path built from
 * path_. Writing operations also ask the process-wide write fault first. replaceFile(), and
 * appendSynced() when it creates the file, sync the folder themselves; after other changes to the
 * entries, that is left to sync().
 */
#include "platform/files/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_names.h"
#include "platform/files/read_only_file.h"
#include "platform/system/uuid.h"

namespace kestrum {

namespace {

// With O_NOFOLLOW, opening a link fails instead of reaching its target; O_CLOEXEC keeps the
// descriptor out of programs started later.
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// One entry's name: anything that could name a place elsewhere is refused.
void checkName(const std::filesystem::path& folder, std::string_view name) {
    if (!isSingleComponent(name)) {
        throw FileError::cannotOpen(folder / std::string(name), EINVAL);
    }
}

// A symlink can be reported only when the mode was read without following links, as info() does.
Directory::EntryType typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return Directory::EntryType::directory;
    if (S_ISREG(mode)) return Directory::EntryType::regular;
    if (S_ISLNK(mode)) return Directory::EntryType::symlink;
    return Directory::EntryType::other;
}

// Waits for nothing: a named pipe would block the opener.
bool clearNonBlocking(int fd) {
    // F_SETFL replaces the whole set of flags, so the others are read first and written back.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Built on first use, so it is ready even for a caller that runs during static initialization.
std::mutex& faultMutex() {
    static std::mutex mutex;
    return mutex;
}

// One fault for the whole process, shared by all folders; touch it only while holding
// faultMutex().
std::function<int(const std::filesystem::path&)>& writeFault() {
    static std::function<int(const std::filesystem::path&)> fault;
    return fault;
}

// Throws the injected failure of a write to `entry`, if any.
void checkWriteFault(const std::filesystem::path& entry) {
    std::function<int(const std::filesystem::path&)> fault;
    {
        // Copied under the lock but called outside it, so the fault may itself call
        // setWriteFault() without a deadlock.
        std::lock_guard lock(faultMutex());
        fault = writeFault();
    }
    if (!fault) return;
    if (const int error = fault(entry); error != 0) throw FileError::cannotWrite(entry, error);
}

// Tells copyIn() whether to blame the source or the new entry.
enum class CopyFailure { none, reading, writing };

// Errors that only the written side can cause, for a kernel copy that does not say which side failed.
bool isWriteError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Copies every byte; which side failed, with errno set, on failure.
CopyFailure copyBytes(int from, int to) {
    // Turns false once and stays so: after the kernel has declined this pair of files, the buffer
    // does the rest.
    bool kernelCopy = true;
    char buffer[1 << 16];
    while (true) {
        if (kernelCopy) {
            // Null offsets make the call use and advance both descriptors' own positions, so each
            // pass goes on where the last one ended. A pass moves at most 1 GiB, so a file of 2.5
            // GiB needs at least three, and a last one that returns 0.
            const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (copied == 0) return CopyFailure::none;
            if (copied > 0) continue;
            if (errno == EINTR) continue;
            // These four mean that the kernel can't copy between these two files this way, not
            // that the data is bad. Any other error ends the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return isWriteError(errno) ? CopyFailure::writing : CopyFailure::reading;
            }
            // Reading goes on from the current positions, so bytes the kernel has already copied
            // are not written twice.
            kernelCopy = false;
        }
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return CopyFailure::none;
        if (got < 0) {
            if (errno == EINTR) continue;
            return CopyFailure::reading;
        }
        if (!writeAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return CopyFailure::writing;
    }
}

}  // namespace

std::optional<Directory> Directory::openIfPresent(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError::cannotOpen(path, errno);
    }
    return Directory(path, std::move(fd));
}

Directory Directory::create(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error is dropped because opening the folder decides: if it can't be opened, the error of
    // that attempt is reported.
    std::filesystem::create_directories(path, ignored);
    auto folder = openIfPresent(path);
    if (!folder) throw FileError::cannotWrite(path, ENOENT);
    // Dereferencing the optional gives an lvalue, so the move has to be spelled out.
    return std::move(*folder);
}

// Without the namespace, the name would find this member, which takes no argument.
std::filesystem::path Directory::descriptorPath() const { return kestrum::descriptorPath(fd_.get()); }

std::optional<Directory> Directory::childIfPresent(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    FileDescriptor fd(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | kNoFollow));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError::cannotOpen(path_ / entry, errno);
    }
    return Directory(path_ / entry, std::move(fd));
}

Directory Directory::makeChild(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    checkWriteFault(path_ / entry);
    // EEXIST is let through because childIfPresent() then finds out what is there: a folder is
    // returned, a file or link throws.
    if (::mkdirat(fd_.get(), entry.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileError::cannotWrite(path_ / entry, errno);
    }
    auto child = childIfPresent(name);
    // The entry was removed again between the two calls.
    if (!child) throw FileError::cannotWrite(path_ / entry, ENOENT);
    return std::move(*child);
}

std::vector<Directory::Entry> Directory::entries() const {
    // A description of its own, so listing never moves another reader's position.
    const int listing = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throw FileError::cannotRead(path_, errno);
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours and must be closed here, after errno is saved.
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        const int error = errno;
        ::close(listing);
        throw FileError::cannotRead(path_, error);
    }
    std::vector<Entry> found;
    while (const dirent* item = ::readdir(stream)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), EntryType::other};
        // The type that comes with the listing saves a stat call per entry. File systems that
        // don't supply it give DT_UNKNOWN, and info() is asked instead; an entry that has vanished
        // by then stays "other", as do pipes, sockets and devices.
        switch (item->d_type) {
            case DT_DIR: entry.type = EntryType::directory; break;
            case DT_REG: entry.type = EntryType::regular; break;
            case DT_LNK: entry.type = EntryType::symlink; break;
            case DT_UNKNOWN:
                if (auto described = info(name)) entry.type = described->type;
                break;
            default: break;
        }
        found.push_back(std::move(entry));
    }
    ::closedir(stream);
    return found;
}

std::optional<Directory::Info> Directory::info(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    struct stat described {};
    if (::fstatat(fd_.get(), entry.c_str(), &described, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError::cannotRead(path_ / entry, errno);
    }
    // Seconds and nanoseconds are added at full precision, then cut to the clock's own tick, which
    // may be coarser.
    const auto since = std::chrono::seconds(described.st_mtim.tv_sec) + std::chrono::nanoseconds(described.st_mtim.tv_nsec);
    return Info{typeOf(described.st_mode), static_cast<std::int64_t>(described.st_size),
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since))};
}

std::optional<FileDescriptor> Directory::openFile(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    // O_NONBLOCK lets the open of a named pipe return at once, so that the type check below can
    // refuse it.
    FileDescriptor fd(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_NONBLOCK | kNoFollow));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError::cannotOpen(path_ / entry, errno);
    }
    struct stat described {};
    // Asks the open descriptor, not the name, so the file checked is the one returned even if the
    // entry is replaced meanwhile.
    if (::fstat(fd.get(), &described) != 0) throw FileError::cannotRead(path_ / entry, errno);
    if (!S_ISREG(described.st_mode)) throw FileError::notRegular(path_ / entry);
    if (!clearNonBlocking(fd.get())) throw FileError::cannotRead(path_ / entry, errno);
    return fd;
}

std::optional<std::string> Directory::readFile(std::string_view name, std::int64_t maxBytes) const {
    const auto fd = openFile(name);
    if (!fd) return std::nullopt;
    const std::filesystem::path file = path_ / std::string(name);
    struct stat described {};
    if (::fstat(fd->get(), &described) != 0) throw FileError::cannotRead(file, errno);
    // The limit is inclusive: with maxBytes 100, a file of 100 bytes is read and one of 101 is
    // refused before any reading. The loop tests again with what really arrives: 80 bytes held and
    // 30 more make 110, which throws.
    if (described.st_size > maxBytes) throw FileError::tooLarge(file, maxBytes);
    std::string text;
    text.reserve(static_cast<std::size_t>(described.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got == 0) return text;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw FileError::cannotRead(file, errno);
        }
        // It may grow while it is read.
        if (static_cast<std::int64_t>(text.size()) + got > maxBytes) throw FileError::tooLarge(file, maxBytes);
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

void Directory::replaceFile(std::string_view name, std::string_view bytes) const {
    // The one view is passed as an array of length 1; it lives in this call's parameter, which
    // outlasts the inner call.
    replaceFile(name, std::span<const std::string_view>(&bytes, 1));
}

void Directory::replaceFile(std::string_view name, std::span<const std::string_view> pieces) const {
    checkName(path_, name);
    const std::string entry(name);
    checkWriteFault(path_ / entry);
    // The new file must be in the same folder, since a rename can't cross file systems. For
    // "a.txt" the name is ".a.txt.new-" and a fresh UUID, so two writers don't share one.
    const std::string temp = "." + entry + ".new-" + Uuid::make().text();
    FileDescriptor out(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollow, 0600));
    if (!out.isOpen()) throw FileError::cannotWrite(path_ / entry, errno);
    // Writing stops at the first piece that fails. The sync must come before the rename, or a
    // crash could leave the final name on a file whose bytes never reached the disk.
    const bool written =
        std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) { return writeAll(out.get(), piece); }) &&
        ::fsync(out.get()) == 0;
    // release() gives up the descriptor, so the destructor doesn't close it a second time; closing
    // by hand shows an error that is reported only then.
    const int closed = ::close(out.release());
    // The rename is reached only if writing, syncing and closing all succeeded; until then the old
    // file is untouched.
    if (!written || closed != 0 || ::renameat(fd_.get(), temp.c_str(), fd_.get(), entry.c_str()) != 0) {
        // Saved first, because the cleanup may change errno.
        const int error = errno;
        ::unlinkat(fd_.get(), temp.c_str(), 0);
        throw FileError::cannotWrite(path_ / entry, error);
    }
    // The rename itself must survive a crash too.
    if (::fsync(fd_.get()) != 0) throw FileError::cannotWrite(path_ / entry, errno);
}

void Directory::appendSynced(std::string_view name, std::string_view bytes) const {
    checkName(path_, name);
    const std::string entry(name);
    checkWriteFault(path_ / entry);
    bool created = false;
    // Opened without O_CREAT at first, to learn whether this call makes the file. If another
    // writer makes it between the two attempts, O_EXCL fails with EEXIST and the third open takes
    // that file.
    FileDescriptor out(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_APPEND | kNoFollow));
    if (!out.isOpen() && errno == ENOENT) {
        out = FileDescriptor(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kNoFollow, 0600));
        created = out.isOpen();
        if (!out.isOpen() && errno == EEXIST) {
            out = FileDescriptor(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_APPEND | kNoFollow));
        }
    }
    if (!out.isOpen()) throw FileError::cannotWrite(path_ / entry, errno);
    struct stat described {};
    if (::fstat(out.get(), &described) != 0 || !S_ISREG(described.st_mode)) throw FileError::notRegular(path_ / entry);
    // fdatasync() also writes the new length, which is needed to read the bytes back, but may
    // leave out times.
    if (!writeAll(out.get(), bytes) || ::fdatasync(out.get()) != 0) throw FileError::cannotWrite(path_ / entry, errno);
    // A new file's name is stored in the folder, which needs a sync of its own.
    if (created && ::fsync(fd_.get()) != 0) throw FileError::cannotWrite(path_ / entry, errno);
}

void Directory::touch(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    // With O_NONBLOCK, a named pipe without a reader fails here instead of waiting for one.
    FileDescriptor out(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | kNoFollow, 0600));
    if (!out.isOpen()) throw FileError::cannotWrite(path_ / entry, errno);
    // A null time means now, for both the access and the modification time.
    if (::futimens(out.get(), nullptr) != 0) throw FileError::cannotWrite(path_ / entry, errno);
}

void Directory::copyIn(const std::filesystem::path& source, std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.isOpen()) throw FileError::cannotOpen(source, errno);
    struct stat described {};
    if (::fstat(in.get(), &described) != 0) throw FileError::cannotRead(source, errno);
    if (!S_ISREG(described.st_mode)) throw FileError::notRegular(source);
    if (!clearNonBlocking(in.get())) throw FileError::cannotRead(source, errno);

    // The source has passed its checks by now, so an unusable one leaves no new entry behind.
    checkWriteFault(path_ / entry);
    FileDescriptor out(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollow, 0600));
    if (!out.isOpen()) throw FileError::cannotWrite(path_ / entry, errno);
    const CopyFailure failure = copyBytes(in.get(), out.get());
    // Kept at once, since the calls that follow may overwrite errno.
    const int copyError = errno;
    // The sync is tried only after a complete copy, so the error comes from exactly one of the
    // two. Either way the partial entry is deleted; O_EXCL ensured that it is ours.
    if (failure != CopyFailure::none || ::fsync(out.get()) != 0) {
        const int error = failure != CopyFailure::none ? copyError : errno;
        ::unlinkat(fd_.get(), entry.c_str(), 0);
        if (failure == CopyFailure::reading) throw FileError::cannotRead(source, error);
        throw FileError::cannotWrite(path_ / entry, error);
    }
}

void Directory::moveIn(const std::filesystem::path& source, std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    struct stat described {};
    // lstat() describes a link itself, which is how a link is told from a regular file here.
    if (::lstat(source.c_str(), &described) != 0) throw FileError::cannotOpen(source, errno);
    // Renaming a link would move the link, not the file: such a source is copied.
    const bool renamed = S_ISREG(described.st_mode) &&
                         ::renameat2(AT_FDCWD, source.c_str(), fd_.get(), entry.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed) {
        // errno still comes from the rename. EXDEV, another file system, leads to the copy; an
        // existing entry (EEXIST) is an error. For a source that isn't a regular file no rename
        // was tried, so errno is not looked at, and copyIn() decides: a link's target is copied, a
        // folder is refused.
        if (S_ISREG(described.st_mode) && errno != EXDEV) throw FileError::cannotWrite(path_ / entry, errno);
        // copyIn() throws on failure, so the source is deleted only after a complete, synced copy.
        // For a link, only the link goes.
        copyIn(source, name);
        ::unlink(source.c_str());
        return;
    }
    // A rename moves the name only; bytes that the file's writer never synced are synced here, for
    // which a read-only descriptor is enough.
    FileDescriptor moved(::openat(fd_.get(), entry.c_str(), O_RDONLY | kNoFollow));
    if (!moved.isOpen() || ::fsync(moved.get()) != 0) throw FileError::cannotWrite(path_ / entry, errno);
}

void Directory::rename(std::string_view from, std::string_view to) const {
    checkName(path_, from);
    checkName(path_, to);
    const std::string source(from);
    const std::string target(to);
    // The flag makes the kernel check and rename in one step, so an entry that appears at the last
    // moment isn't replaced.
    if (::renameat2(fd_.get(), source.c_str(), fd_.get(), target.c_str(), RENAME_NOREPLACE) == 0) return;
    // A file system without the flag: checked first, then renamed plainly.
    if (errno == EINVAL || errno == ENOSYS) {
        struct stat described {};
        // A link counts as existing even when its target is missing; following it would report
        // such a name as free.
        if (::fstatat(fd_.get(), target.c_str(), &described, AT_SYMLINK_NOFOLLOW) == 0) {
            throw FileError::cannotWrite(path_ / source, EEXIST);
        }
        if (::renameat(fd_.get(), source.c_str(), fd_.get(), target.c_str()) == 0) return;
    }
    // errno comes from the last rename tried.
    throw FileError::cannotWrite(path_ / source, errno);
}

void Directory::removeTree(std::string_view name) const {
    // info() also checks the name, and it doesn't follow links: a link to a folder is no directory
    // here and goes to remove(), which leaves the target alone.
    const auto described = info(name);
    if (!described) return;
    const std::string entry(name);
    if (described->type == EntryType::directory) {
        if (auto child = childIfPresent(name)) {
            // entries() returns a finished list, so deleting doesn't disturb the loop. Each level
            // keeps its folder open while it works below it.
            for (const auto& inner : child->entries()) child->removeTree(inner.name);
        }
        // The folder must be empty by now; an entry added since the listing makes this throw. One
        // that somebody else has already removed is fine.
        if (::unlinkat(fd_.get(), entry.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            throw FileError::cannotWrite(path_ / entry, errno);
        }
        return;
    }
    remove(name);
}

void Directory::remove(std::string_view name) const {
    checkName(path_, name);
    const std::string entry(name);
    if (::unlinkat(fd_.get(), entry.c_str(), 0) != 0 && errno != ENOENT) {
        throw FileError::cannotWrite(path_ / entry, errno);
    }
}

void Directory::sync() const {
    if (::fsync(fd_.get()) != 0) throw FileError::cannotWrite(path_, errno);
}

void Directory::setWriteFault(std::function<int(const std::filesystem::path& entry)> fault) {
    std::lock_guard lock(faultMutex());
    // An empty function turns the fault off again.
    writeFault() = std::move(fault);
}

}  // namespace kestrum
