#include "support/settings_sequence.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrum::testing {

SettingsSequence::SettingsSequence(std::filesystem::path path, std::vector<std::string> texts)
    : path_(std::move(path)), texts_(std::move(texts)) {
    if (texts_.empty()) throw std::invalid_argument("SettingsSequence needs a text");
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
    struct stat made {};
    ::stat(path_.c_str(), &made);
    device_ = made.st_dev;
    inode_ = made.st_ino;
    server_ = std::thread([this] { serve(); });
}

SettingsSequence::~SettingsSequence() {
    stopping_ = true;
    // A reader of our own releases the server from its wait for one.
    const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    server_.join();
    if (release >= 0) ::close(release);
}

bool SettingsSequence::openHere() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        struct stat target {};
        if (::stat(entry.path().c_str(), &target) == 0 && target.st_dev == device_ && target.st_ino == inode_) {
            return true;
        }
    }
    return false;
}

void SettingsSequence::serve() {
    while (true) {
        const int pipe = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (pipe < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping_) {
            ::close(pipe);
            return;
        }
        const std::string& text = texts_[std::min<std::size_t>(served_, texts_.size() - 1)];
        for (std::size_t written = 0; written < text.size();) {
            const ssize_t wrote = ::write(pipe, text.data() + written, text.size() - written);
            if (wrote < 0 && errno != EINTR) break;
            if (wrote > 0) written += static_cast<std::size_t>(wrote);
        }
        // The next opening must be another read: this reader first takes the text (it may
        // still be in its opening, without a descriptor), then sees the end and closes.
        int unread = 0;
        while (!stopping_ && ::ioctl(pipe, FIONREAD, &unread) == 0 && unread > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(pipe);
        ++served_;
        while (!stopping_ && openHere()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kestrum::testing
