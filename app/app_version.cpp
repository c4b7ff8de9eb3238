/*
 * Turns two build-time macros and the executable's modification time into values for display. The
 * public functions pass these inputs through the rule functions, which accept a missing entry, so
 * that a missing version or build number ends in a default, while an unreadable file time ends in
 * nullopt.
 */
#include "app/app_version.h"

#include <system_error>

#include "base/numbers.h"
#include "platform/system/program_search.h"

namespace kestrum::AppVersion {

namespace {

std::optional<std::string_view> buildEntry(const char* value) {
    // Null and "" both count as not set.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::string versionFrom(std::optional<std::string_view> entry) {
    if (!entry || entry->empty()) return "0";
    return std::string(*entry);
}

std::int64_t buildFrom(std::optional<std::string_view> entry) {
    if (!entry) return 0;
    // "42" gives 42; text that does not parse gives 0, just like no entry.
    return parseDecimalInt64(*entry).value_or(0);
}

std::optional<std::chrono::system_clock::time_point> modificationTime(const std::filesystem::path& file) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    // The file clock may have another epoch and tick length than the system clock, so the time is
    // converted first and then cast.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written));
}

std::string version() { return versionFrom(buildEntry(KESTRUM_APP_VERSION)); }
std::int64_t build() { return buildFrom(buildEntry(KESTRUM_APP_BUILD)); }

std::optional<std::chrono::system_clock::time_point> buildDate() {
    const auto executable = runningExecutable();
    if (executable.empty()) return std::nullopt;
    return modificationTime(executable);
}

}  // namespace kestrum::AppVersion
