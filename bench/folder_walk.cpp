/*
 * Turns the given paths into one flat list. A path that is not a folder is added as it is; a
 * folder goes through the recursive walk, which reports what it skips as it meets it. Each given
 * folder is collected and sorted on its own before it is appended, so the order of the given paths
 * is kept, and a file reached through two of them is listed twice.
 */
#include "bench/folder_walk.h"

#include <algorithm>

namespace kestrum::bench {

namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, std::vector<fs::path>& files,
          const std::function<void(const SkippedEntry&)>& skipped) {
    // Recursion waits until the loop has ended and closed its iterator, so open folder handles do
    // not pile up with depth.
    std::vector<fs::path> subfolders;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code entryError;
        // Looks at the link itself, not its target; otherwise a linked folder would count as a
        // subfolder here.
        const fs::file_status own = entry->symlink_status(entryError);
        if (entryError) {
            skipped({entry->path(), entryError.message()});
            continue;
        }
        if (fs::is_directory(own)) {
            subfolders.push_back(entry->path());
            continue;
        }
        const fs::file_status target = entry->status(entryError);
        if (entryError) {
            skipped({entry->path(), entryError.message()});
        } else if (fs::is_regular_file(target)) {
            files.push_back(entry->path());
        } else if (fs::is_directory(target)) {
            skipped({entry->path(), "a link to a folder, not followed"});
        } else {
            skipped({entry->path(), "not a regular file"});
        }
    }
    // A failed open or increment ends the loop, but files already found stay and subfolders
    // already seen are still walked.
    if (error) skipped({folder, error.message()});
    for (const auto& subfolder : subfolders) walk(subfolder, files, skipped);
}

}  // namespace

std::vector<fs::path> filesToUpload(const std::vector<fs::path>& paths,
                                    const std::function<void(const SkippedEntry&)>& skipped) {
    std::vector<fs::path> files;
    for (const auto& path : paths) {
        std::error_code error;
        // Also false when the path cannot be examined, so a missing path is kept as a file.
        if (!fs::is_directory(path, error)) {
            files.push_back(path);
            continue;
        }
        std::vector<fs::path> found;
        walk(path, found, skipped);
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

}  // namespace kestrum::bench
