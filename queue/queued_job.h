#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversion_settings.h"
#include "platform/system/uuid.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"
#include "queue/queued_file.h"

namespace kestrum {

struct QueuedJobReading;

// One hand-off of files to the upload queue, as its "job.json" holds it.
struct QueuedJob {
    Uuid id;  // also the name of the job's folder
    std::chrono::system_clock::time_point createdAt;  // the queue's order
    std::optional<std::int64_t> folderID;  // none: the drive's root
    std::optional<std::string> newFolderName;  // to create inside the destination first
    std::string destinationName;  // as shown: the folder's name, or "My Files"
    ConversionSettings conversion;
    std::vector<QueuedFile> files;  // still to upload, in hand-off order
    std::int64_t originalCount = 0;  // files at the hand-off
    bool needsAttention = false;  // stopped with failures or could not start; waits for Retry
    std::optional<std::string> lastError;
    std::optional<bool> removeFromPhotos;  // remove the originals after uploading
    std::optional<std::vector<PhotosMatch>> pendingRemovals;  // of files already uploaded
    std::optional<std::vector<OriginalFile>> pendingTrash;    // of files already uploaded
    std::optional<std::int64_t> originalBytes;  // uploaded files' sizes before conversion
    std::optional<std::int64_t> uploadedBytes;  // sizes actually uploaded

    bool operator==(const QueuedJob&) const = default;

    // The first 8 characters of the id, as log lines name a job.
    std::string shortID() const;

    // Records that a file of this job was uploaded, `uploadedSize` bytes after any
    // conversion: when removal was asked its original joins `pendingTrash` (or else
    // its match `pendingRemovals`), the byte totals grow, and the file leaves
    // `files`. False, changing nothing, when no file has that id. One call looks
    // through every file: a job marked file by file goes through RunningJob.
    bool markUploaded(const Uuid& fileID, std::int64_t uploadedSize);
    // The part of that which keeps: the entry's removal record and its bytes, while
    // the caller takes the entry out of `files` (many at once, in one pass).
    void keepUploaded(const QueuedFile& entry, std::int64_t uploadedSize);

    // What job.json keeps of each file's error: for a record that would be too
    // large to read, none (the job's lastError still says why it stopped).
    enum class FileErrors { kept, dropped };
    // Compact JSON text, as "job.json" holds it, with texts shown to the user
    // (errors) shortened to QueuedFile::maxStoredErrorBytes. Written piece by
    // piece: no document of the whole job is made.
    std::string encode(FileErrors fileErrors = FileErrors::kept) const;
    // The same text in pieces of about a megabyte, as written to the file: a large
    // record is never joined in memory.
    std::vector<std::string> encodePieces(FileErrors fileErrors = FileErrors::kept) const;

    // How much of a record a reading keeps: all of it, or the job without its lists
    // (each item is still checked, and the files counted).
    enum class Detail { whole, summary };
    // A job.json text as read (QueuedJobReading). Read item by item: no document of
    // the whole text is made, and each list is made once at its size.
    static QueuedJobReading read(std::string_view text, Detail detail = Detail::whole);
    static std::optional<QueuedJob> decode(std::string_view text);
};

// The job of a job.json text, none when the text is not such a record (also when
// it nests deeper than RecordJson::maxDepth, which `tooDeep` tells), and its "id"
// as written.
struct QueuedJobReading {
    std::optional<QueuedJob> job;
    bool tooDeep = false;
    std::string idText;
    std::size_t fileCount = 0;  // the job's files, also when the reading does not keep them
};

}  // namespace kestrum
