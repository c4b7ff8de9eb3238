#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// One shared item as the program received it on its command line: a local path
// or a "file:" URI names a file (relative paths against the working folder, the
// URI percent-decoded); any other URI ("https://", "smb://" ...) is kept only to
// be reported as unsupported.
struct ItemProvider {
    std::string argument;                       // as given
    std::optional<std::filesystem::path> path;  // absolute, without a trailing "/"; none for other URIs

    static ItemProvider fromArgument(std::string_view argument);

    // The last component of the path; the argument itself for other URIs.
    std::string name() const;

    bool operator==(const ItemProvider&) const = default;
};

// The path of a "file:" URI ("file:///a%20b", "file://localhost/a", "file:/a"):
// none for another host, a fragment, a bad escape, or an escaped NUL or "/".
std::optional<std::filesystem::path> pathFromFileURI(std::string_view uri);

// The name of the one folder that holds every item, trimmed; none when the items
// lie in several folders, one is not a local file, or that folder is "/".
std::optional<std::string> commonFolderName(const std::vector<ItemProvider>& providers);

}  // namespace kestrum
