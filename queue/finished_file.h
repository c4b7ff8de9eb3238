#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/uuid.h"
#include "queue/queued_job.h"

namespace kestrum {

// One line of a job's record of uploaded files, "finished.jsonl" beside its
// "job.json". A line is appended and synced as each upload ends, so a file costs
// one short write however long the job is; reading the job applies the lines, and
// saving it folds them into "job.json" and deletes the record. A line names a file
// of the job only: the removal records stay those of "job.json".
struct FinishedFile {
    Uuid fileID;
    std::int64_t uploadedSize = 0;  // bytes uploaded after any conversion

    // The bytes appended for it: a line break first, so that a line torn by a
    // crash ends there and never swallows this one, then the line and its break.
    std::string recordBytes() const;
    // None for anything but {"id": UUID text, "uploadedSize": integer >= 0}.
    static std::optional<FinishedFile> parse(std::string_view line);
};

struct FinishedFilesApplied {
    std::size_t applied = 0;
    std::size_t invalid = 0;   // lines that are not records
    std::size_t unknown = 0;   // records of files the job does not hold (already folded)
};

// Applies each complete line of `record` to the job in order; the last line, when
// no line break ends it yet, is a write cut short and is left out.
FinishedFilesApplied applyFinishedFiles(QueuedJob& job, std::string_view record);

}  // namespace kestrum
