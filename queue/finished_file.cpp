/*
 * Writes and reads the line-based record of finished uploads and replays it onto a job.
 * recordBytes and parse are the two ends of one format; applyFinishedFiles cuts the record at line
 * breaks, parses each line that is not empty and marks its file in a RunningJob, counting how each
 * of them fared.
 */
#include "queue/finished_file.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "queue/record_json.h"
#include "queue/running_job.h"

namespace kestrum {

std::string FinishedFile::recordBytes() const {
    return "\n" + nlohmann::json{{"id", fileID.text()}, {"uploadedSize", uploadedSize}}.dump() + "\n";
}

std::optional<FinishedFile> FinishedFile::parse(std::string_view line) {
    const auto json = RecordJson::parse(line);
    if (!json.is_object()) return std::nullopt;
    const auto* id = jsonMember(json, "id");
    const auto* size = jsonMember(json, "uploadedSize");
    // The type is checked first because get<std::string>() throws on a JSON value that is not a
    // string.
    if (id == nullptr || !id->is_string() || size == nullptr) return std::nullopt;
    const auto fileID = Uuid::parse(id->get<std::string>());
    const auto uploadedSize = exactJsonInt64(*size);
    if (!fileID || !uploadedSize || *uploadedSize < 0) return std::nullopt;
    return FinishedFile{*fileID, *uploadedSize};
}

FinishedFilesApplied applyFinishedFiles(QueuedJob& job, std::string_view record) {
    // One pass over the lines and one over the files, however long the job.
    RunningJob running(std::move(job));
    FinishedFilesApplied outcome;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = record.find('\n', start);
        if (end == std::string_view::npos) break;  // the rest has no line break: torn
        const std::string_view line = record.substr(start, end - start);
        start = end + 1;
        // Each record starts and ends with a break, so two in a row leave an empty line between
        // them, which is not counted as invalid.
        if (line.empty()) continue;
        const auto finished = FinishedFile::parse(line);
        if (!finished) {
            ++outcome.invalid;
            continue;
        }
        if (running.markUploaded(finished->fileID, finished->uploadedSize)) ++outcome.applied;
        else ++outcome.unknown;
    }
    job = std::move(running).take();
    return outcome;
}

}  // namespace kestrum
