/*
 * Gives the record readers checked access to JSON and keeps the process-wide size limits. The
 * accessors share one convention: a required value that is missing, or a value of the wrong kind,
 * throws Unreadable, which the reader of a whole record catches. parse() measures the nesting
 * before it builds a document, and reports failure by a discarded value instead of throwing. Paths
 * may hold bytes that are not UTF-8, so putPath() and optionalPath() work as a pair on two keys.
 */
#include "queue/record_json.h"

#include <array>
#include <atomic>
#include <cmath>
#include <utility>

#include "base/base64.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "platform/system/time_text.h"

namespace kestrum::RecordJson {

namespace {

// 1 January 2001 00:00:00 UTC.
constexpr std::chrono::sys_seconds kReferenceDate{std::chrono::seconds(978'307'200)};

std::atomic<std::int64_t> readBytesLimit{defaultLimits.readBytes};
std::atomic<std::int64_t> newJobBytesLimit{defaultLimits.newJobBytes};

}  // namespace

Limits limits() { return {readBytesLimit.load(), newJobBytesLimit.load()}; }

void setLimits(Limits limits) {
    readBytesLimit = limits.readBytes;
    newJobBytesLimit = limits.newJobBytes;
}

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = optional(object, key);
    if (value == nullptr) throw Unreadable();
    return *value;
}

// A null counts as a missing key, so required() refuses it too; an `object` that is no object
// throws even here.
const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw Unreadable();
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

nlohmann::json& required(nlohmann::json& object, const char* key) {
    return const_cast<nlohmann::json&>(required(std::as_const(object), key));
}

nlohmann::json* optional(nlohmann::json& object, const char* key) {
    return const_cast<nlohmann::json*>(optional(std::as_const(object), key));
}

std::string takeText(nlohmann::json& value) {
    if (!value.is_string()) throw Unreadable();
    // Moves the text out of the document, so a value can be taken only once.
    return std::move(value.get_ref<std::string&>());
}

std::string text(const nlohmann::json& value) {
    if (!value.is_string()) throw Unreadable();
    return value.get<std::string>();
}

std::int64_t integer(const nlohmann::json& value) {
    const auto number = exactJsonInt64(value);
    if (!number) throw Unreadable();
    return *number;
}

bool boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) throw Unreadable();
    return value.get<bool>();
}

Uuid uuid(const nlohmann::json& value) {
    const auto id = Uuid::parse(text(value));
    if (!id) throw Unreadable();
    return *id;
}

Date date(const nlohmann::json& value, DateForm form) {
    if (form == DateForm::iso8601) {
        const auto parsed = parseIso8601(text(value));
        if (!parsed) throw Unreadable();
        return std::chrono::time_point_cast<Date::duration>(*parsed);
    }
    if (!value.is_number()) throw Unreadable();
    const double seconds = value.get<double>();
    // Far beyond any file's date, and out of the clock's range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) throw Unreadable();
    // 0 is the reference date itself and 86400 is 2 January 2001; rounding picks the nearest clock
    // tick, where truncating a double just under it would land one tick early.
    return Date(kReferenceDate) + std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds));
}

nlohmann::json encodeDate(Date date, DateForm form) {
    if (form == DateForm::iso8601) return iso8601Text(date);
    return std::chrono::duration<double>(date - Date(kReferenceDate)).count();
}

// Counts without parsing, in one pass: {"a":[1,2],"b":[]} gives 2 and 0, in the order the arrays
// close. Only an outermost array, or arrays directly inside an outermost object, are counted.
Outline outline(std::string_view text) {
    struct Open {
        bool array;
        bool atTop;  // an array whose items are counted
        bool empty;
        std::size_t commas;
    };
    std::array<Open, maxDepth> open{};
    std::size_t depth = 0;
    Outline result;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        // Runs before an opening bracket is pushed, while the innermost level is still the array
        // that holds it; so [[]] has one item.
        if (depth > 0 && open[depth - 1].array && c != ']') open[depth - 1].empty = false;
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Exactly maxDepth levels pass; the check comes first because the next level would lie
            // past the end of `open`.
            if (depth == maxDepth) {
                result.tooDeep = true;
                return result;
            }
            const bool atTop = c == '[' && (depth == 0 || (depth == 1 && !open[0].array));
            open[depth++] = Open{c == '[', atTop, true, 0};
        } else if (c == ']' || c == '}') {
            if (depth == 0) continue;  // not JSON: the parser says so
            const Open closed = open[--depth];
            // [1,2] has one comma and two items, but no commas can mean one item or none, which
            // `empty` decides.
            if (closed.atTop) result.topArrayItems.push_back(closed.empty ? 0 : closed.commas + 1);
        } else if (c == ',' && depth > 0 && open[depth - 1].array) {
            ++open[depth - 1].commas;
        }
    }
    return result;
}

bool nestsTooDeep(std::string_view text) { return outline(text).tooDeep; }

nlohmann::json parse(std::string_view text) {
    if (nestsTooDeep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

void putPath(nlohmann::json& object, const std::string& key, const std::string& bytes) {
    if (isValidUTF8(bytes)) {
        object[key] = bytes;
        return;
    }
    object[key] = utf8Repaired(bytes);
    object[key + "Bytes"] = base64Encoded(bytes);
}

std::optional<std::string> optionalPath(const nlohmann::json& object, const std::string& key) {
    // The exact bytes come first because the plain key may hold repaired text; bytes that do not
    // decode are an error, as the repaired path could name another file.
    if (const auto* exact = optional(object, (key + "Bytes").c_str())) {
        auto bytes = base64Decoded(text(*exact));
        if (!bytes) throw Unreadable();
        return bytes;
    }
    if (const auto* shown = optional(object, key.c_str())) return text(*shown);
    return std::nullopt;
}

std::string requiredPath(const nlohmann::json& object, const std::string& key) {
    auto bytes = optionalPath(object, key);
    if (!bytes) throw Unreadable();
    return std::move(*bytes);
}

}  // namespace kestrum::RecordJson
