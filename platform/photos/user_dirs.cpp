/*
 * Finds a user folder by reading the xdg-user-dirs file as plain text. folder() fetches the file
 * and the home path, and parse() does the rest without touching the disk: it picks the lines with
 * the wanted key, undoes the shell quoting, and resolves "$HOME".
 */
#include "platform/photos/user_dirs.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/system/app_paths.h"

namespace kestrum::UserDirs {

namespace {

std::string_view trimmedLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The value as the shell reads it: in double quotes a backslash keeps the next
// character; unquoted, the value runs to the first blank.
std::optional<std::string> unquoted(std::string_view value) {
    std::string out;
    if (!value.empty() && value.front() == '"') {
        // `"a\"b"` gives a"b, and what follows the closing quote is ignored.
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '"') return out;
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return std::nullopt;  // no closing quote
    }
    // Also stops at "#". When none of these occurs, `end` is npos and substr() takes the whole
    // value.
    const auto end = value.find_first_of(" \t#");
    return std::string(value.substr(0, end));
}

std::filesystem::path withoutTrailingSlash(std::filesystem::path path) {
    path = path.lexically_normal();
    // "/data/x/" has an empty file name, so its parent "/data/x" is taken; "/" has no relative
    // part and stays. Both sides of the comparison with the home folder go through here.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace

std::optional<std::filesystem::path> parse(std::string_view text, std::string_view name,
                                           const std::filesystem::path& home) {
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = trimmedLeft(line);
        if (rest.substr(0, key.size()) != key) continue;
        const auto value = unquoted(rest.substr(key.size()));
        // A line that cannot be used is skipped without clearing `found`, so an earlier good line
        // still counts.
        if (!value) continue;
        std::filesystem::path folder;
        // The name must end after "$HOME": "$HOMEPAGE/x" is not taken.
        if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
            // Skips the six characters of "$HOME/". A bare "$HOME" has only five, so min() keeps
            // substr() in range and the remainder is empty.
            folder = home / std::filesystem::path(value->substr(std::min<std::size_t>(6, value->size())));
        } else if (!value->empty() && value->front() == '/') {
            folder = *value;
        } else {
            continue;
        }
        found = withoutTrailingSlash(folder);
    }
    // Set to the home folder: xdg-user-dirs' way of saying "none".
    if (found && *found == withoutTrailingSlash(home)) return std::nullopt;
    return found;
}

std::optional<std::filesystem::path> folder(std::string_view name) {
    const auto home = AppPaths::home();
    const auto config = AppPaths::configHome();
    if (!home || !config) return std::nullopt;
    std::ifstream file(*config / "user-dirs.dirs");
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str(), name, *home);
}

}  // namespace kestrum::UserDirs
