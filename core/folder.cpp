#include "core/folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr int deepestLevel = 31;

// Letter case and character width do not count: full-width forms become their
// ASCII letters and digits, and the capitals of the common alphabets small ones.
char32_t folded(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFF01 - 0x21;
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

std::vector<char32_t> foldedCharacters(std::string_view text) {
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = utf8CharacterAt(text, at);
        characters.push_back(folded(character.point));
        at += character.length;
    }
    return characters;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Runs of digits compare by their value (then the shorter run first, so "7" comes
// before "007"), everything else character by character after folding; names
// that are equal that way are ordered by their bytes, so the order is fixed.
int compareNamesForDisplay(std::string_view a, std::string_view b) {
    const auto x = foldedCharacters(a);
    const auto y = foldedCharacters(b);
    std::size_t i = 0;
    std::size_t j = 0;
    int zerosOrder = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit(x[i]) && isDigit(y[j])) {
            const std::size_t runX = i;
            const std::size_t runY = j;
            while (i < x.size() && isDigit(x[i])) ++i;
            while (j < y.size() && isDigit(y[j])) ++j;
            std::size_t fromX = runX;
            std::size_t fromY = runY;
            while (fromX + 1 < i && x[fromX] == U'0') ++fromX;
            while (fromY + 1 < j && y[fromY] == U'0') ++fromY;
            const std::size_t lengthX = i - fromX;
            const std::size_t lengthY = j - fromY;
            if (lengthX != lengthY) return lengthX < lengthY ? -1 : 1;
            for (std::size_t k = 0; k < lengthX; ++k) {
                if (x[fromX + k] != y[fromY + k]) return x[fromX + k] < y[fromY + k] ? -1 : 1;
            }
            if (zerosOrder == 0 && (i - runX) != (j - runY)) zerosOrder = (i - runX) < (j - runY) ? -1 : 1;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < x.size() || j < y.size()) return i < x.size() ? 1 : -1;
    if (zerosOrder != 0) return zerosOrder;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<Folder> Folder::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto id = jsonInteger(jsonMember(object, "id"));
    if (!id) return std::nullopt;
    const json* name = jsonMember(object, "name");
    if (!name || !name->is_string()) return std::nullopt;
    auto trimmed = trimmedOrNil(name->get_ref<const std::string&>());
    if (!trimmed) return std::nullopt;
    if (const json* type = jsonMember(object, "type"); type && type->is_string() && *type != "folder") {
        return std::nullopt;
    }
    Folder folder;
    folder.id = *id;
    folder.name = *trimmed;
    folder.parentID = jsonInteger(jsonMember(object, "parent_id"));
    folder.path = std::move(*trimmed);
    return folder;
}

std::vector<Folder> Folder::tree(const std::vector<Folder>& listing) {
    std::set<std::int64_t> ids;
    for (const Folder& folder : listing) ids.insert(folder.id);
    // Children of each listed id, and of the top level (none), in listing order.
    std::map<std::optional<std::int64_t>, std::vector<const Folder*>> groups;
    for (const Folder& folder : listing) {
        const bool parentListed = folder.parentID && ids.contains(*folder.parentID);
        groups[parentListed ? folder.parentID : std::nullopt].push_back(&folder);
    }
    for (auto& [parent, group] : groups) {
        std::stable_sort(group.begin(), group.end(), [](const Folder* a, const Folder* b) {
            return compareNamesForDisplay(a->name, b->name) < 0;
        });
    }

    std::vector<Folder> result;
    // A folder's id can be listed twice: each listed folder is walked once only,
    // which also ends any cycle that reaches the top level through a duplicate.
    std::set<const Folder*> walked;
    const auto walk = [&](const auto& self, std::optional<std::int64_t> parent, const std::string& prefix,
                          int depth) -> void {
        if (depth > deepestLevel) return;
        const auto group = groups.find(parent);
        if (group == groups.end()) return;
        for (const Folder* folder : group->second) {
            if (!walked.insert(folder).second) continue;
            Folder entry = *folder;
            entry.path = prefix.empty() ? folder->name : prefix + " / " + folder->name;
            result.push_back(entry);
            self(self, folder->id, entry.path, depth + 1);
        }
    };
    walk(walk, std::nullopt, "", 0);
    return result;
}

}  // namespace kestrum
