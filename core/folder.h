#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

// A folder on the drive.
struct Folder {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parentID;  // none: the drive's root
    std::string path;                      // for display

    bool operator==(const Folder&) const = default;

    // One entry of the service's folder list: an integer "id" (a number or a
    // decimal text), a "name" that is not blank (kept trimmed), a "type" that is
    // "folder" when it is a text at all, and "parent_id" when it is an integer.
    // The path is the name. None for anything else.
    static std::optional<Folder> fromJson(const nlohmann::json& json);

    // The folders in tree order: each folder directly before its sub-folders,
    // siblings by name as a file manager sorts them (letter case and width
    // ignored, numbers by value; equal names keep their listing order), each path
    // the names from the top level down joined by " / ". A folder whose parent is
    // not listed is a top-level one; folders in a cycle, and everything below
    // the 32nd level, are left out.
    static std::vector<Folder> tree(const std::vector<Folder>& listing);
};

}  // namespace kestrum
