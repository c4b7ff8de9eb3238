#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "queue/record_json.h"

namespace kestrum {

class PinnedFile;

// One original file on disk as it was when it was shared, to be moved to the Trash
// once its upload is done.
struct OriginalFile {
    // What no edit of the file keeps: the inode it is, and its times to the
    // nanosecond. The change time cannot be set back by a program, so a file
    // rewritten and given its old modification time again does not match.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::chrono::system_clock::time_point modified;
        std::chrono::system_clock::time_point changed;

        bool operator==(const Identity&) const = default;
    };

    std::string path;   // absolute; the file name's exact bytes, which need not be UTF-8
    std::int64_t size = 0;  // 0 when it could not be read at share time
    std::optional<std::chrono::system_clock::time_point> modified;
    // None in records written before it was kept.
    std::optional<Identity> identity;

    bool operator==(const OriginalFile&) const = default;

    // The record of the regular file at `path` as it is now, read from the file
    // itself (its last component not followed). None when nothing, a link, a
    // folder or a device is there, or it cannot be opened. Made before the file is
    // copied, so that any change during the copy shows.
    static std::optional<OriginalFile> capture(const std::filesystem::path& path);

    // Whether the file at `path` is still the regular file that was shared. With
    // an identity: the same device, inode, size, and modification and change times.
    // Without one (an older record): the same size, and a modification time less
    // than a second from the recorded one (a time recorded in whole seconds still
    // matches). A record without a date never matches. A link or a folder in its
    // place, or nothing there, is not.
    bool isUnchanged() const;
    // The same test on the file as it was opened, so that the file checked is the
    // file that is then moved.
    bool isUnchanged(const PinnedFile& file) const;

    // {"path", "size", "modified" when set, "identity" when set}, the date in the
    // file's own form; "pathBytes" too when the path is not UTF-8.
    nlohmann::json toJson(DateForm form) const;
    // None when the value is not such an object.
    static std::optional<OriginalFile> fromJson(const nlohmann::json& json, DateForm form);
};

}  // namespace kestrum
