#pragma once

#include <string>
#include <vector>

namespace kestrum {

// What a launch of the application asks for, read from its whole command line
// (the program's own path included). Only an argument equal to a switch counts:
// "--background=1" or "--backgrounds" is none.
struct LaunchArguments {
    static constexpr const char* backgroundSwitch = "--background";
    static constexpr const char* checkFolderAccessSwitch = "--check-folder-access";

    bool background = false;         // the share program handed jobs to the queue
    bool checkFolderAccess = false;  // run the folder access check

    static LaunchArguments parse(const std::vector<std::string>& arguments);

    // The user opened the application: neither switch. A launch while the
    // application runs already is then a reopen, which shows its window.
    bool isForeground() const { return !background && !checkFolderAccess; }

    bool operator==(const LaunchArguments&) const = default;
};

}  // namespace kestrum
