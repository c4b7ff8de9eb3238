/*
 * Records what a file was at share time and later decides whether the file found is still that
 * one. Both sides read through a PinnedFile, and a TrashError on opening becomes none or false
 * instead of reaching the caller. The JSON form keeps the identity's times as integers, because
 * they are compared for equality after being read back.
 */
#include "queue/original_file.h"

#include <nlohmann/json.hpp>

#include "platform/files/pinned_file.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Nanoseconds since 1970 as a JSON integer: exact, where a double is not.
std::int64_t nanoseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The cast is needed because a system clock may tick in coarser units than nanoseconds, and chrono
// does not convert to those implicitly.
TimePoint fromNanoseconds(std::int64_t count) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(count)));
}

// Takes only what the library holds as an unsigned number: a parsed 3 passes, while -1, 3.0 and
// "3" throw Unreadable, which fromJson() turns into none.
std::uint64_t unsignedInteger(const nlohmann::json& value) {
    if (!value.is_number_unsigned()) throw RecordJson::Unreadable();
    return value.get<std::uint64_t>();
}

}  // namespace

std::optional<OriginalFile> OriginalFile::capture(const std::filesystem::path& path) {
    try {
        const PinnedFile file = PinnedFile::open(path);
        // "modified" as job.json keeps it, so the record reads back the same; the
        // exact times are the identity's.
        return OriginalFile{path.string(), file.size(), std::chrono::floor<std::chrono::seconds>(file.modified()),
                            Identity{file.device(), file.inode(), file.modified(), file.changed()}};
    } catch (const TrashError&) {
        return std::nullopt;
    }
}

// A file that cannot be opened counts as changed, whatever the reason, so a failed check is never
// taken for a match.
bool OriginalFile::isUnchanged() const {
    try {
        return isUnchanged(PinnedFile::open(path));
    } catch (const TrashError&) {
        return false;
    }
}

// When there is an identity it decides together with the size, and the recorded date is not looked
// at.
bool OriginalFile::isUnchanged(const PinnedFile& file) const {
    if (file.size() != size) return false;
    if (identity) {
        return file.device() == identity->device && file.inode() == identity->inode &&
               file.modified() == identity->modified && file.changed() == identity->changed;
    }
    // Without a date, any file of that size would match.
    if (!modified) return false;
    // The larger time comes first, so the difference is not negative. A file modified at 12.9 s is
    // captured as 12 s: the 0.9 s between them still matches, a full second does not.
    const auto difference = file.modified() > *modified ? file.modified() - *modified : *modified - file.modified();
    return difference < std::chrono::seconds(1);
}

nlohmann::json OriginalFile::toJson(DateForm form) const {
    nlohmann::json json{{"size", size}};
    RecordJson::putPath(json, "path", path);
    if (modified) json["modified"] = RecordJson::encodeDate(*modified, form);
    if (identity) {
        // Holds the full modification time beside "modified", which capture() has cut to whole
        // seconds.
        json["identity"] = {{"device", identity->device},
                            {"inode", identity->inode},
                            {"modifiedNanoseconds", nanoseconds(identity->modified)},
                            {"changedNanoseconds", nanoseconds(identity->changed)}};
    }
    return json;
}

std::optional<OriginalFile> OriginalFile::fromJson(const nlohmann::json& json, DateForm form) {
    using namespace RecordJson;
    try {
        OriginalFile file;
        file.path = requiredPath(json, "path");
        file.size = integer(required(json, "size"));
        if (const auto* date = optional(json, "modified")) file.modified = RecordJson::date(*date, form);
        if (const auto* value = optional(json, "identity")) {
            // An identity with an unreadable number makes the whole record none; it does not fall
            // back to the looser test by date.
            file.identity = Identity{unsignedInteger(required(*value, "device")),
                                     unsignedInteger(required(*value, "inode")),
                                     fromNanoseconds(integer(required(*value, "modifiedNanoseconds"))),
                                     fromNanoseconds(integer(required(*value, "changedNanoseconds")))};
        }
        return file;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

}  // namespace kestrum
