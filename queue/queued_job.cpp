/*
 * Moves uploaded files from a job's list into its removal records and byte totals, and converts
 * the job to and from its job.json text. Writing runs through encodePieces(), which feeds one
 * small JSON value at a time to a PieceWriter; encode() only joins the result. Reading goes the
 * other way in two steps: RecordJsonReader hands over the items of the three lists one by one,
 * then the remaining fields are taken from what is left. A key added to the job needs a place in
 * both directions.
 */
#include "queue/queued_job.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "queue/record_json.h"
#include "queue/record_json_reader.h"
#include "queue/running_job.h"

namespace kestrum {

namespace {

// A running total that saturates instead of wrapping.
std::int64_t plus(std::optional<std::int64_t> total, std::int64_t amount) {
    std::int64_t sum = 0;
    // Overflow needs two operands of the same sign, so the sign of `amount` alone tells which end
    // was passed: the largest value plus 1 stays the largest value.
    if (__builtin_add_overflow(total.value_or(0), amount, &sum)) {
        return amount < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

}  // namespace

std::string QueuedJob::shortID() const { return id.text().substr(0, 8); }

bool QueuedJob::markUploaded(const Uuid& fileID, std::int64_t uploadedSize) {
    // The job is moved into the RunningJob and is hollow until take() hands it back, so that step
    // runs also when no file was marked.
    RunningJob running(std::move(*this));
    const bool marked = running.markUploaded(fileID, uploadedSize);
    *this = std::move(running).take();
    return marked;
}

// Adds without looking whether the entry was kept before: a second call for the same file would
// count its bytes twice and repeat its removal record.
void QueuedJob::keepUploaded(const QueuedFile& entry, std::int64_t uploadedSize) {
    if (removeFromPhotos.value_or(false)) {
        if (entry.original) {
            if (!pendingTrash) pendingTrash.emplace();
            pendingTrash->push_back(*entry.original);
        } else if (entry.match) {
            if (!pendingRemovals) pendingRemovals.emplace();
            pendingRemovals->push_back(*entry.match);
        }
    }
    // A total of none counts as 0, so the first uploaded file turns it into a number.
    originalBytes = plus(originalBytes, entry.size);
    uploadedBytes = plus(uploadedBytes, uploadedSize);
}

namespace {

// Text made in pieces of about a megabyte: a large record is not copied again and
// again as it grows, and is written to its file piece by piece.
class PieceWriter {
public:
    PieceWriter& text(std::string_view text) {
        // The size is looked at before the text goes in, and a text is never split: a piece of
        // 1,048,575 bytes still takes the next one whole. Only a text longer than the slack can
        // make the piece outgrow its reservation.
        if (pieces_.empty() || pieces_.back().size() >= kPieceBytes) {
            // Made at its size, with room for what the last text takes past it: a
            // piece that grew by doubling would hold up to twice its bytes.
            pieces_.emplace_back().reserve(kPieceBytes + kSlackBytes);
        }
        pieces_.back() += text;
        return *this;
    }
    // Compact JSON; text that is not UTF-8 as it is shown, invalid bytes as U+FFFD.
    PieceWriter& json(const nlohmann::json& value) {
        return text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // ,"key": before the value
    PieceWriter& key(std::string_view key) { return text(",\"").text(key).text("\":"); }

    std::vector<std::string> take() && { return std::move(pieces_); }

private:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    static constexpr std::size_t kSlackBytes = std::size_t{16} << 10;
    std::vector<std::string> pieces_;
};

// Each item's JSON lives only until it is written, and an empty list comes out as [].
template <class Item, class Write>
void writeList(PieceWriter& out, std::string_view key, const std::vector<Item>& items, Write write) {
    out.key(key).text("[");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.text(",");
        out.json(write(items[i]));
    }
    out.text("]");
}

}  // namespace

std::string QueuedJob::encode(FileErrors fileErrors) const {
    auto pieces = encodePieces(fileErrors);
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    std::string text;
    text.reserve(total);
    for (auto& piece : pieces) {
        text += piece;
        // Swapping frees the piece as soon as it is copied, where clear() could keep its memory
        // until the end.
        std::string().swap(piece);
    }
    return text;
}

std::vector<std::string> QueuedJob::encodePieces(FileErrors fileErrors) const {
    // The keys in the order a document of the whole job wrote them, so the bytes are
    // what they were.
    PieceWriter out;
    // The first member is written by hand because key() starts with a comma. The keys run
    // alphabetically, and a new one belongs at its place in that order.
    out.text("{\"conversion\":").json(conversion.toJson());
    out.key("createdAt").json(RecordJson::encodeDate(createdAt, DateForm::iso8601));
    out.key("destinationName").json(destinationName);
    writeList(out, "files", files, [&](const QueuedFile& file) {
        auto json = file.toJson();
        if (fileErrors == FileErrors::dropped) json.erase("error");
        return json;
    });
    // An optional that is none writes no key, which read() takes as none again.
    if (folderID) out.key("folderID").json(*folderID);
    out.key("id").json(id.text());
    if (lastError) out.key("lastError").json(shortenedText(*lastError, QueuedFile::maxStoredErrorBytes));
    out.key("needsAttention").json(needsAttention);
    if (newFolderName) out.key("newFolderName").json(*newFolderName);
    if (originalBytes) out.key("originalBytes").json(*originalBytes);
    out.key("originalCount").json(originalCount);
    // A list that is present but empty is still written, so none and empty stay apart.
    if (pendingRemovals) {
        writeList(out, "pendingRemovals", *pendingRemovals, [](const PhotosMatch& match) { return match.toJson(); });
    }
    if (pendingTrash) {
        writeList(out, "pendingTrash", *pendingTrash,
                  [](const OriginalFile& original) { return original.toJson(DateForm::iso8601); });
    }
    if (removeFromPhotos) out.key("removeFromPhotos").json(*removeFromPhotos);
    if (uploadedBytes) out.key("uploadedBytes").json(*uploadedBytes);
    out.text("}");
    return std::move(out).take();
}

// Fills the reading as far as the record allows: `job` is set last, once every field has passed,
// while `idText` and `fileCount` remain from a record that fails later on.
QueuedJobReading QueuedJob::read(std::string_view record, Detail detail) {
    using namespace RecordJson;
    static constexpr std::string_view keys[] = {
        "id",         "createdAt",      "folderID",         "newFolderName",   "destinationName",
        "conversion", "files",          "originalCount",    "needsAttention",  "lastError",
        "removeFromPhotos", "pendingRemovals", "pendingTrash", "originalBytes", "uploadedBytes"};
    static constexpr std::string_view listed[] = {"files", "pendingRemovals", "pendingTrash"};
    // The shortest item of each list that can be read: {"id":"<36>","name":"","path":"","size":0},
    // {"baseName":"","dateIsExact":true,"isVideo":true} and {"path":"","size":0}.
    const bool whole = detail == Detail::whole;
    // 74 is the length of that shortest file with all its braces and keys; it goes with the
    // required keys, so without `name` it would be 64.
    RecordList<QueuedFile> files(record.size(), 74, whole);
    RecordList<PhotosMatch> removals(record.size(), 49, whole);
    RecordList<OriginalFile> trash(record.size(), 20, whole);
    const RecordJsonReader::Shape shape{
        keys, listed,
        [&](std::string_view key, std::size_t expected) {
            // The last branch takes whatever is neither of the first two, so another name in
            // `listed` needs its own branch here and in the item handler.
            if (key == "files") files.begin(expected);
            else if (key == "pendingRemovals") removals.begin(expected);
            else trash.begin(expected);
        },
        [&](std::string_view key, nlohmann::json&& item) {
            if (key == "files") files.add(item, QueuedFile::fromJson);
            else if (key == "pendingRemovals") removals.add(item, PhotosMatch::fromJson);
            else trash.add(item, [](const nlohmann::json& each) {
                return OriginalFile::fromJson(each, DateForm::iso8601);
            });
        }};
    QueuedJob job;
    QueuedJobReading reading;
    nlohmann::json rest;
    const auto outcome = RecordJsonReader::read(record, shape, rest);
    reading.tooDeep = outcome == RecordJsonReader::Outcome::tooDeep;
    if (outcome != RecordJsonReader::Outcome::read) return reading;
    // Each list stands in `rest` as an empty array where the record holds an array.
    const auto wholeList = [](const nlohmann::json& value, const auto& list) {
        // The array in `rest` is empty either way, so only the RecordList can tell whether its
        // items could be read.
        if (!value.is_array() || !list.whole()) throw Unreadable();
    };
    try {
        job.id = uuid(required(rest, "id"));
        reading.idText = rest["id"].get<std::string>();
        job.createdAt = date(required(rest, "createdAt"), DateForm::iso8601);
        if (const auto* value = optional(rest, "folderID")) job.folderID = integer(*value);
        if (auto* value = optional(rest, "newFolderName")) job.newFolderName = takeText(*value);
        job.destinationName = takeText(required(rest, "destinationName"));
        auto conversion = ConversionSettings::fromJson(required(rest, "conversion"));
        if (!conversion) return reading;
        job.conversion = std::move(*conversion);
        wholeList(required(rest, "files"), files);
        reading.fileCount = files.count();
        job.files = std::move(files).take();
        job.originalCount = integer(required(rest, "originalCount"));
        job.needsAttention = boolean(required(rest, "needsAttention"));
        if (auto* value = optional(rest, "lastError")) job.lastError = takeText(*value);
        if (const auto* value = optional(rest, "removeFromPhotos")) job.removeFromPhotos = boolean(*value);
        if (const auto* value = optional(rest, "pendingRemovals")) {
            wholeList(*value, removals);
            // In a summary the list stays none, though its items were checked.
            if (whole) job.pendingRemovals = std::move(removals).take();
        }
        if (const auto* value = optional(rest, "pendingTrash")) {
            wholeList(*value, trash);
            if (whole) job.pendingTrash = std::move(trash).take();
        }
        if (const auto* value = optional(rest, "originalBytes")) job.originalBytes = integer(*value);
        if (const auto* value = optional(rest, "uploadedBytes")) job.uploadedBytes = integer(*value);
        reading.job = std::move(job);
    } catch (const Unreadable&) {
    }
    return reading;
}

std::optional<QueuedJob> QueuedJob::decode(std::string_view text) { return read(text).job; }

}  // namespace kestrum
