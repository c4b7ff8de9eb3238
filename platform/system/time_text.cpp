/*
 * Turns time points into UTC text and reads ISO 8601 and Exif dates back. Both date parsers take
 * their fields at fixed positions through one strict digit reader, then let the calendar type
 * reject impossible days. A known offset is subtracted to reach UTC; an Exif date without one goes
 * through the C library's local time instead.
 */
#include "platform/system/time_text.h"

#include <cstdio>
#include <ctime>

namespace kestrum {

namespace {

// Accepts exactly `count` digits from `at`, with no sign or space; after a false return `value`
// holds nothing usable.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string iso8601Text(std::chrono::system_clock::time_point time) {
    // Rounding down keeps times before 1970 in the right second: -0.5 s becomes -1, not 0.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The size test comes before `text[4]` and the later indexes, so short text is refused without
    // reading past its end.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The first fractional digit is worth 100,000,000 ns and each next one a tenth of that:
        // ".25" gives 200,000,000 + 50,000,000. After nine digits the scale is 0, so further
        // digits are accepted but add nothing.
        long long scale = 100'000'000;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (const auto offset = parseTimeOffset(text.substr(at, 6))) {
        offsetMinutes = *offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole value invalid.
    if (at != text.size()) return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Local time minus its offset is UTC: 09:15 at "+02:00" is 07:15Z. A second of 60 passes the
    // check and rolls into the next minute.
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction - minutes(offsetMinutes);
}

std::optional<int> parseTimeOffset(std::string_view text) {
    int hours, minutes;
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || !digits(text, 1, 2, hours) || text[3] != ':' ||
        !digits(text, 4, 2, minutes) || minutes > 59) {
        return std::nullopt;
    }
    // The sign covers hours and minutes together: "-05:30" gives -330.
    return (hours * 60 + minutes) * (text[0] == '-' ? -1 : 1);
}

std::optional<std::chrono::system_clock::time_point> parseExifDate(std::string_view text,
                                                                   std::optional<int> offsetMinutes) {
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != ':' || !digits(text, 5, 2, month) ||
        text[7] != ':' || !digits(text, 8, 2, day) || text[10] != ' ' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // Cameras write all zeros for an unknown date.
    if (year == 0 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (offsetMinutes) {
        return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(*offsetMinutes);
    }
    std::tm parts{};
    // `tm` counts years from 1900 and months from 0, so March 2026 is 126 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value has mktime work out whether daylight saving time applied on that date.
    parts.tm_isdst = -1;
    const std::time_t local = std::mktime(&parts);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    return system_clock::from_time_t(local);
}

}  // namespace kestrum
