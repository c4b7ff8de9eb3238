#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestrum::testing {

// A settings file whose reads see the texts given one after another, the last one
// for every later read: a named pipe that a thread of its own serves, one text per
// opening. For a test that needs the settings to change between two reads, however
// close together they come. It cannot be written.
class SettingsSequence {
public:
    SettingsSequence(std::filesystem::path path, std::vector<std::string> texts);
    ~SettingsSequence();
    SettingsSequence(const SettingsSequence&) = delete;
    SettingsSequence& operator=(const SettingsSequence&) = delete;

    // How many reads were served.
    int served() const { return served_; }

private:
    void serve();
    // Whether a descriptor of this process still has the pipe open.
    bool openHere() const;

    std::filesystem::path path_;
    std::vector<std::string> texts_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread server_;
};

}  // namespace kestrum::testing
