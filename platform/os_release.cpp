/*
 * Finds the distribution's identifier and version in os-release text. The file is read whole into
 * memory, then taken line by line: each line is trimmed, split at its first equals sign and its
 * value unquoted. A line that fails one of these steps is passed over, so only a file that cannot
 * be read gives none.
 */
#include "platform/os_release.h"

#include <fstream>
#include <sstream>

namespace kestrum {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = " \t\r";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// The value as the shell would read it; none when a quote is left open.
std::optional<std::string> unquoted(std::string_view raw) {
    if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) return std::string(raw);
    const char quote = raw.front();
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        // The closing quote has to be the last character: "12" gives 12, while "12"x gives none.
        if (c == quote) return i + 1 == raw.size() ? std::optional<std::string>(value) : std::nullopt;
        if (c == '\\' && quote == '"' && i + 1 < raw.size()) c = raw[++i];
        value.push_back(c);
    }
    return std::nullopt;
}

}  // namespace

OsRelease OsRelease::parse(std::string_view text) {
    OsRelease release;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = entry.substr(0, equals);
        auto value = unquoted(entry.substr(equals + 1));
        // An empty value counts as absent and leaves an earlier one standing; otherwise the last
        // line with a key wins.
        if (!value || value->empty()) continue;
        if (key == "ID") release.id = std::move(value);
        else if (key == "VERSION_ID") release.versionID = std::move(value);
    }
    return release;
}

std::optional<OsRelease> OsRelease::read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse(text.str());
}

std::optional<OsRelease> OsRelease::read() {
    // The second path is tried only when the first cannot be read, not when it lacks fields.
    if (auto release = read("/etc/os-release")) return release;
    return read("/usr/lib/os-release");
}

}  // namespace kestrum
