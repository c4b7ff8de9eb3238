#include "app/version_order.h"

#include <vector>

namespace kestrum {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits (without its leading zeros, so that it compares by value at any
// length) or one other character.
struct Piece {
    bool number = false;
    std::string_view text;
};

std::vector<Piece> pieces(std::string_view version) {
    std::vector<Piece> result;
    for (std::size_t i = 0; i < version.size();) {
        if (!isDigit(version[i])) {
            result.push_back({false, version.substr(i, 1)});
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < version.size() && isDigit(version[end])) ++end;
        std::size_t start = i;
        while (start + 1 < end && version[start] == '0') ++start;
        result.push_back({true, version.substr(start, end - start)});
        i = end;
    }
    // "2.1.0" is "2.1".
    while (result.size() >= 2 && result.back().number && result.back().text == "0" &&
           !result[result.size() - 2].number && result[result.size() - 2].text == ".") {
        result.resize(result.size() - 2);
    }
    return result;
}

std::strong_ordering compare(const Piece& a, const Piece& b) {
    if (a.number && b.number) {
        if (a.text.size() != b.text.size()) return a.text.size() <=> b.text.size();
        return a.text.compare(b.text) <=> 0;
    }
    // A number against another character compares as the characters they start with.
    return static_cast<unsigned char>(a.text.front()) <=> static_cast<unsigned char>(b.text.front());
}

}  // namespace

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
    const auto left = pieces(a);
    const auto right = pieces(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (const auto order = compare(left[i], right[i]); order != 0) return order;
    }
    return left.size() <=> right.size();
}

}  // namespace kestrum
