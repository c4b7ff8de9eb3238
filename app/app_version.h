#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// What the running application says of itself: the version and build number set
// when it was built (KESTRUM_APP_VERSION, KESTRUM_APP_BUILD) and the time its
// executable was written.
namespace AppVersion {

// The version text; "0" when the build set none.
std::string version();
// The build number; 0 when the build set none or it is not a decimal integer.
std::int64_t build();
// When the running executable was last written; none when that cannot be read.
// The Help tab shows it in the user's locale.
std::optional<std::chrono::system_clock::time_point> buildDate();

// The rules behind them, for any entry.
std::string versionFrom(std::optional<std::string_view> entry);
std::int64_t buildFrom(std::optional<std::string_view> entry);
std::optional<std::chrono::system_clock::time_point> modificationTime(const std::filesystem::path& file);

}  // namespace AppVersion

}  // namespace kestrum
