#include "base/file_names.h"

namespace kestrum {

namespace {

constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxExtensionBytes = 32;

// Length of the longest prefix of `text` of at most `limit` bytes that does not
// split a UTF-8 sequence. A sequence is at most 4 bytes long: past that the bytes
// are no UTF-8, and any cut is as good as another.
std::size_t utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

}  // namespace

std::string safeFileNameComponent(std::string_view name, std::string_view fallback) {
    std::string clean;
    clean.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        clean.push_back(c == '/' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    if (clean.empty()) clean = fallback.empty() ? "file" : std::string(fallback);
    if (clean == "." || clean == "..") clean = "_";
    return shortenedFileName(clean, kMaxComponentBytes);
}

std::string shortenedFileName(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    const auto dot = name.rfind('.');
    std::string_view extension;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes &&
        name.size() - dot < maxBytes / 2) {
        extension = name.substr(dot);
    }
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    std::string result(stem.substr(0, utf8Prefix(stem, maxBytes - extension.size())));
    result += extension;
    // Only a room of a byte or two, or a name of dots, could leave these.
    if (result.empty() || result == "." || result == "..") return "_";
    return result;
}

bool isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isNormalAbsolutePath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/') return false;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        if (!isSingleComponent(path.substr(start, end == std::string_view::npos ? end : end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace kestrum
