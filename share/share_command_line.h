#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// The arguments of kestrum-share: every argument is a shared item (a path or a
// URI), except "--help" and "-h"; "--" ends the options, so that an item may begin
// with "-". Any other argument that begins with "-" is a mistake.
struct ShareCommandLine {
    std::vector<std::string> items;
    bool help = false;
    std::optional<std::string> error;

    static ShareCommandLine parse(const std::vector<std::string>& arguments);
    bool operator==(const ShareCommandLine&) const = default;
};

inline constexpr std::string_view shareUsage =
    "usage: kestrum-share FILE_OR_URI...\n"
    "  Opens the share sheet that uploads the files to Kestrum: local paths and file:// URIs.\n"
    "  Exits with 0 once the share has finished, 1 when it was cancelled.\n";

}  // namespace kestrum
