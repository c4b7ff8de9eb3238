#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/uuid.h"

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
// Null when missing or null.
const nlohmann::json* optional(const nlohmann::json& object, const char* key);

std::string text(const nlohmann::json& value);
std::int64_t integer(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
Uuid uuid(const nlohmann::json& value);
Date date(const nlohmann::json& value, DateForm form);

nlohmann::json encodeDate(Date date, DateForm form);

}  // namespace RecordJson

}  // namespace kestrum
