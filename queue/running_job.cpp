/*
 * Marking a file only notes its id and updates the job through the index, so the entries stay in
 * place; reading or taking the job drops the marked ones in one pass and rebuilds the index.
 */
#include "queue/running_job.h"

#include <utility>

namespace kestrum {

RunningJob::RunningJob(QueuedJob job) : job_(std::move(job)) {
    positions_.reserve(job_.files.size());
    // An id already present keeps its place: ids A, B, A give A at 0 and B at 1.
    for (std::size_t i = 0; i < job_.files.size(); ++i) positions_.try_emplace(job_.files[i].id, i);
}

bool RunningJob::markUploaded(const Uuid& fileID, std::int64_t uploadedSize) {
    const auto position = positions_.find(fileID);
    // The insert is tested last, so an unknown id never enters the set and a repeated one stops
    // here.
    if (position == positions_.end() || !uploaded_.insert(fileID).second) return false;
    job_.keepUploaded(job_.files[position->second], uploadedSize);
    return true;
}

bool RunningJob::setError(const Uuid& fileID, const std::string& message) {
    const auto position = positions_.find(fileID);
    if (position == positions_.end() || uploaded_.contains(fileID)) return false;
    job_.files[position->second].error = message;
    return true;
}

const QueuedJob& RunningJob::job() {
    compact();
    return job_;
}

QueuedJob RunningJob::take() && {
    compact();
    return std::move(job_);
}

void RunningJob::compact() {
    if (uploaded_.empty()) return;
    // Every entry of an uploaded id goes, as QueuedJob::markUploaded takes them all.
    std::erase_if(job_.files, [&](const QueuedFile& file) { return uploaded_.contains(file.id); });
    uploaded_.clear();
    positions_.clear();
    for (std::size_t i = 0; i < job_.files.size(); ++i) positions_.try_emplace(job_.files[i].id, i);
}

}  // namespace kestrum
