#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::bench {

// An entry a folder walk could not take, and why.
struct SkippedEntry {
    std::filesystem::path path;
    std::string reason;
};

// The files to upload for the paths given on a command line. A path that is not a
// folder is taken as it is (making its item says whether it can be read). A folder
// is walked down through its subfolders, and its files come in path order. In a
// folder only regular files are taken, links to them followed; links to folders are
// not followed, so a link loop cannot hold the walk. An entry that cannot be read
// or examined (an unreadable folder, a dangling or looping link, a named pipe) is
// passed to `skipped`, and the walk goes on.
std::vector<std::filesystem::path> filesToUpload(const std::vector<std::filesystem::path>& paths,
                                                 const std::function<void(const SkippedEntry&)>& skipped);

}  // namespace kestrum::bench
