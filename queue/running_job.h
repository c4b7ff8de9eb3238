#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/system/uuid.h"
#include "queue/queued_job.h"

namespace kestrum {

// A job whose files are marked uploaded one at a time, as its run or its record of
// uploaded files goes. Each file is found through an index of the entries by id, and
// the uploaded ones leave `files` together when the job is next read, so marking
// all n files of a job costs O(n) rather than a search and a shift per file.
class RunningJob {
public:
    explicit RunningJob(QueuedJob job);

    // QueuedJob::markUploaded in constant time: false, changing nothing, when no file
    // still to upload has that id.
    bool markUploaded(const Uuid& fileID, std::int64_t uploadedSize);
    // Sets the error of the first entry with that id still to upload; false when none.
    bool setError(const Uuid& fileID, const std::string& message);

    // The entries of `files` as the job began, uploaded ones included: their
    // places hold until job() or take().
    std::size_t fileCount() const { return job_.files.size(); }
    const QueuedFile& file(std::size_t index) const { return job_.files[index]; }

    // The job with its uploaded files out of `files`.
    const QueuedJob& job();
    QueuedJob take() &&;

private:
    void compact();

    QueuedJob job_;
    std::unordered_map<Uuid, std::size_t> positions_;  // the first entry of each id in `files`
    std::unordered_set<Uuid> uploaded_;  // marked, still in `files` until compact()
};

}  // namespace kestrum
