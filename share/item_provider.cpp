/*
 * Turns each shared argument into an ItemProvider, with a local path where it names one. File URIs
 * go through pathFromFileURI, other text that starts with a scheme and "//" is left without a
 * path, and the rest counts as a plain path. Nothing here checks that the file exists.
 */
#include "share/item_provider.h"

#include <cctype>

#include "base/text.h"

namespace kestrum {

namespace {

bool startsWithSchemeAndSlashes(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    for (std::size_t at = 1; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == ':') return text.substr(at + 1).starts_with("//");
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool startsWithFileScheme(std::string_view text) {
    if (text.size() < 5) return false;
    for (std::size_t at = 0; at < 4; ++at) {
        if (std::tolower(static_cast<unsigned char>(text[at])) != "file"[at]) return false;
    }
    return text[4] == ':';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/a/b/" becomes "/a/b", so that the path ends in a name. The second condition stops at "/",
// which is its own parent and would keep the loop running forever.
std::filesystem::path withoutTrailingSlash(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace

std::optional<std::filesystem::path> pathFromFileURI(std::string_view uri) {
    if (!startsWithFileScheme(uri)) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string host(rest.substr(0, slash));
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/') || rest.find('#') != std::string_view::npos) return std::nullopt;
    std::string decoded;
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] != '%') {
            decoded += rest[at];
            continue;
        }
        // Two digits must follow: "%20" gives 2 * 16 + 0 = 32, a space, while a trailing "%2" is
        // refused.
        if (at + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[at + 1]);
        const int low = hexValue(rest[at + 2]);
        // A NUL ends no file name, and an escaped "/" names none: a file name cannot hold it.
        if (high < 0 || low < 0 || (high == 0 && low == 0) || (high == 2 && low == 15)) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return withoutTrailingSlash(std::filesystem::path(decoded));
}

ItemProvider ItemProvider::fromArgument(std::string_view argument) {
    ItemProvider provider;
    provider.argument = std::string(argument);
    if (startsWithFileScheme(argument)) {
        provider.path = pathFromFileURI(argument);
    } else if (!startsWithSchemeAndSlashes(argument) && !argument.empty()) {
        // Resolved against the current directory now, so that a later change of directory does not
        // matter.
        provider.path = withoutTrailingSlash(std::filesystem::absolute(std::filesystem::path(argument)));
    }
    return provider;
}

std::string ItemProvider::name() const {
    if (!path) return argument;
    const std::string name = path->filename().string();
    // A path without a last part, such as "/", is shown whole.
    return name.empty() ? path->string() : name;
}

// Compares whole parent folders but returns just the last name: "/a/Trip/1" and "/a/Trip/2" give
// "Trip", while adding "/b/Trip/3" gives none. An item without a path, or an empty list, gives
// none too.
std::optional<std::string> commonFolderName(const std::vector<ItemProvider>& providers) {
    std::optional<std::filesystem::path> folder;
    for (const ItemProvider& provider : providers) {
        if (!provider.path) return std::nullopt;
        // Normalised as text, without asking the disk, so "/a/./x" and "/a/y" count as neighbours.
        const auto parent = provider.path->lexically_normal().parent_path();
        if (folder && *folder != parent) return std::nullopt;
        folder = parent;
    }
    if (!folder) return std::nullopt;
    return trimmedOrNil(folder->filename().string());
}

}  // namespace kestrum
