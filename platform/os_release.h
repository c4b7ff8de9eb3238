#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// What the distribution says of itself in os-release: its identifier ("debian")
// and version ("12", "24.04"). Fields it leaves out, as rolling releases do with
// VERSION_ID, are none.
struct OsRelease {
    std::optional<std::string> id;
    std::optional<std::string> versionID;

    // KEY=VALUE lines; values may be quoted with " or ' and use \ escapes inside
    // double quotes; comments and malformed lines are skipped.
    static OsRelease parse(std::string_view text);
    // /etc/os-release, else /usr/lib/os-release; none when neither can be read.
    static std::optional<OsRelease> read();
    static std::optional<OsRelease> read(const std::filesystem::path& file);
};

}  // namespace kestrum
