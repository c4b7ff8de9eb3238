#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/uuid.h"

namespace kestrum {

// How a queue file writes dates: "job.json" as ISO 8601 text in UTC to the whole
// second, "PendingTrash.json" as seconds (with fraction) since 1 January 2001 UTC.
enum class DateForm { iso8601, referenceSeconds };

// The reading and writing rules shared by the queue's records: a key that is
// missing or null is absent; a required key that is absent, or any present value of
// the wrong type, makes the whole record unreadable.
namespace RecordJson {

using Date = std::chrono::system_clock::time_point;

// Thrown by the readers below; the records' fromJson turns it into "none".
struct Unreadable : std::exception {};

const nlohmann::json& required(const nlohmann::json& object, const char* key);
nlohmann::json& required(nlohmann::json& object, const char* key);
// Null when missing or null.
const nlohmann::json* optional(const nlohmann::json& object, const char* key);
nlohmann::json* optional(nlohmann::json& object, const char* key);

std::string text(const nlohmann::json& value);
// The text, moved out of the value: a long one is not copied.
std::string takeText(nlohmann::json& value);
std::int64_t integer(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
Uuid uuid(const nlohmann::json& value);
Date date(const nlohmann::json& value, DateForm form);

nlohmann::json encodeDate(Date date, DateForm form);

// Queue files come from disk, where anything may be written: none is read past
// limits().readBytes, and a text nested deeper than maxDepth (the records need
// four levels) is refused before it is parsed.
//
// A job's record grows while it runs (an error on each file, the removal records
// of uploaded files), so what staging may publish stays at half of what is read:
// a job of 300,000 files (60 MB) is staged, and a record of the former read limit
// (64 MiB) is read. QueueStore::save makes sure of the rest.
struct Limits {
    std::int64_t readBytes;    // job.json, finished.jsonl and PendingTrash.json
    std::int64_t newJobBytes;  // the largest job.json that staging publishes
};
inline constexpr Limits defaultLimits{std::int64_t{256} << 20, std::int64_t{128} << 20};
Limits limits();
// For tests: limits low enough to reach with a small job.
void setLimits(Limits limits);
inline constexpr int maxDepth = 8;

// A JSON text as a quick pass over its bytes sees it, strings skipped, before it
// is parsed: whether its arrays and objects nest deeper than maxDepth, and how
// many items each array at its top holds (the text itself when it is an array,
// else each array directly in its object), in the order they close. For a text
// that is not JSON the counts mean nothing.
struct Outline {
    bool tooDeep = false;
    std::vector<std::size_t> topArrayItems;
};
Outline outline(std::string_view text);
bool nestsTooDeep(std::string_view text);
// The parsed text; a discarded value when it is not JSON or nests too deep.
nlohmann::json parse(std::string_view text);

// A file's path, which is bytes: `key` holds it as UTF-8 text (each invalid byte as
// U+FFFD, what people and older readers see) and, only when the bytes are not
// UTF-8, "<key>Bytes" holds them exactly, in base64.
void putPath(nlohmann::json& object, const std::string& key, const std::string& bytes);
// The exact bytes: "<key>Bytes" when present, else `key`; none when both are absent.
std::optional<std::string> optionalPath(const nlohmann::json& object, const std::string& key);
std::string requiredPath(const nlohmann::json& object, const std::string& key);

}  // namespace RecordJson

}  // namespace kestrum
