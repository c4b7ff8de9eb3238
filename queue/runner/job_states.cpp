/*
 * Keeps the queue's jobs in one vector, ordered by creation time with unreadable ones last, and
 * moves them between states. State changes made by the methods here go through assign, which sets
 * the state, its reason and the needs-attention flag together. A survey passed to read rebuilds
 * the vector, carrying over what only the old entries know; start then picks the first queued job.
 * A pointer from find or findJob holds only until the vector is next sorted, grown or replaced, so
 * methods that re-sort do so as their last step.
 */
#include "queue/runner/job_states.h"

#include <algorithm>
#include <utility>

namespace kestrum {

const JobStates::Job* JobStates::find(const Uuid& id) const {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.summary.id == id; });
    return found == jobs_.end() ? nullptr : &*found;
}

JobStates::Job* JobStates::findJob(const Uuid& id) { return const_cast<Job*>(find(id)); }

std::optional<Uuid> JobStates::running() const {
    for (const auto& job : jobs_) {
        if (job.summary.state == JobState::running) return job.summary.id;
    }
    return std::nullopt;
}

bool JobStates::waitsForKeyring() const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const Job& job) { return job.summary.state == JobState::waitingForKeyring; });
}

// A running job blocks the next one too, so jobs run one at a time. With two jobs queued and a
// third waiting for the keyring the answer is false until keyringUnlocked.
bool JobStates::hasRunnable() const {
    if (waitsForKeyring() || running()) return false;
    return std::any_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.summary.state == JobState::queued; });
}

std::set<Uuid> JobStates::keptInMemory() const {
    std::set<Uuid> kept;
    for (const auto& job : jobs_) {
        if (job.summary.state == JobState::running || job.summary.state == JobState::heldByWriteFailure) {
            kept.insert(job.summary.id);
        }
    }
    return kept;
}

std::vector<Uuid> JobStates::held() const {
    std::vector<Uuid> held;
    for (const auto& job : jobs_) {
        if (job.summary.state == JobState::heldByWriteFailure) held.push_back(job.summary.id);
    }
    return held;
}

bool JobStates::needsUser(JobState state, bool heldForFullDisk) {
    switch (state) {
        case JobState::waitingForSignIn:
        case JobState::needsAttention:
        case JobState::unreadable: return true;
        case JobState::heldByWriteFailure: return !heldForFullDisk;
        case JobState::queued:
        case JobState::running:
        case JobState::waitingForKeyring: return false;
    }
    return false;
}

// The flag is worked out from heldForFullDisk, so callers set that field first: a held job gets
// needsAttention false when it is true, and true when it is false.
void JobStates::assign(Job& job, JobState state, std::optional<std::string> reason) {
    job.summary.state = state;
    job.summary.lastError = std::move(reason);
    job.summary.needsAttention = needsUser(state, job.heldForFullDisk);
}

void JobStates::sort() {
    // Earliest first; jobs that cannot be read, whose time is unknown, last.
    std::stable_sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
        const bool aUnread = a.summary.state == JobState::unreadable;
        const bool bUnread = b.summary.state == JobState::unreadable;
        // When just one of the two is unreadable, the other goes first. Two unreadable jobs
        // compare as equal, and the stable sort leaves them in the order they had.
        if (aUnread != bUnread) return bUnread;
        return !aUnread && a.createdAt < b.createdAt;
    });
}

void JobStates::read(QueueStore::Survey survey) {
    // What the reading cannot know: why a Discard failed, while the job still waits for the user.
    const auto keepDiscardFailure = [this](Job& job) {
        const Job* known = find(job.summary.id);
        // This looks in the old jobs_, which stays in place until the end of read. It has to run
        // after assign, which sets the flag tested here; a job that is queued again loses its old
        // failure.
        if (!known || !known->discardFailure || !job.summary.needsAttention) return;
        job.discardFailure = known->discardFailure;
        job.summary.lastError = job.discardFailure;
    };
    std::vector<Job> next;
    std::set<Uuid> kept;
    for (auto& job : jobs_) {
        const auto state = job.summary.state;
        if (state != JobState::running && state != JobState::heldByWriteFailure) continue;
        // A held job whose folder is gone is not brought back; the running one ends with its run.
        if (state == JobState::heldByWriteFailure && !survey.folders.contains(job.summary.id)) continue;
        // Noted before the survey is walked, so that the survey's entry for the same job is
        // skipped and the job is not listed twice.
        kept.insert(job.summary.id);
        next.push_back(std::move(job));
    }
    for (auto& surveyed : survey.jobs) {
        if (kept.contains(surveyed.summary.id)) continue;
        Job job;
        job.summary = std::move(surveyed.summary);
        job.createdAt = surveyed.createdAt;
        // A record alone yields only these two states. An error stored on a job that needs no
        // attention is not carried over, so a queued job shows no reason.
        JobState state = job.summary.needsAttention ? JobState::needsAttention : JobState::queued;
        std::optional<std::string> reason = job.summary.needsAttention ? job.summary.lastError : std::nullopt;
        if (const Job* known = find(job.summary.id)) {
            // What the record cannot say: a wait for the keyring, and why a job needs the user.
            if (known->summary.state == JobState::waitingForKeyring && state == JobState::queued) {
                state = JobState::waitingForKeyring;
                reason = known->summary.lastError;
            } else if (known->summary.state == JobState::waitingForSignIn && state == JobState::needsAttention) {
                // Only the state is refined here; the reason stays the one in the record. The
                // keyring case above takes its reason from memory, as a queued job has none.
                state = JobState::waitingForSignIn;
            }
        }
        assign(job, state, std::move(reason));
        keepDiscardFailure(job);
        next.push_back(std::move(job));
    }
    for (auto& leftOut : survey.leftOut) {
        // Without an id a folder cannot be matched to a job or acted on later, so it gets no
        // entry.
        if (!leftOut.id || kept.contains(*leftOut.id)) continue;
        Job job;
        job.summary.id = *leftOut.id;
        job.summary.destinationName = leftOut.destinationName.value_or("");
        job.summary.filesLeft = leftOut.stagedFiles.value_or(0);
        // Both counts are equal, so nothing appears uploaded: 12 staged files give 12 left of 12,
        // and an unknown number gives 0 of 0.
        job.summary.originalCount = static_cast<std::int64_t>(job.summary.filesLeft);
        assign(job, JobState::unreadable, leftOut.reason.description());
        keepDiscardFailure(job);
        next.push_back(std::move(job));
    }
    jobs_ = std::move(next);
    sort();
}

std::optional<Uuid> JobStates::start() {
    if (!hasRunnable()) return std::nullopt;
    // The vector is sorted, so the first queued job is also the earliest. If the 9:00 job needs
    // attention and those of 9:05 and 9:10 are queued, the 9:05 one starts.
    for (auto& job : jobs_) {
        if (job.summary.state != JobState::queued) continue;
        assign(job, JobState::running, std::nullopt);
        return job.summary.id;
    }
    return std::nullopt;
}

void JobStates::update(const Uuid& id, const std::function<void(JobSummary&)>& change) {
    // An id that is not listed is ignored and `change` is not called. The needs-attention flag is
    // not worked out again afterwards, so a change of state belongs in assign.
    if (Job* job = findJob(id)) change(job->summary);
}

void JobStates::waitForKeyring(const Uuid& id, std::string reason) {
    if (Job* job = findJob(id)) assign(*job, JobState::waitingForKeyring, std::move(reason));
}

void JobStates::keyringUnlocked() {
    for (auto& job : jobs_) {
        if (job.summary.state == JobState::waitingForKeyring) assign(job, JobState::queued, std::nullopt);
    }
}

void JobStates::requeue(const Uuid& id) {
    if (Job* job = findJob(id)) assign(*job, JobState::queued, std::nullopt);
}

void JobStates::recorded(const QueuedJob& record, JobState state) {
    Job* job = findJob(record.id);
    if (!job) job = &jobs_.emplace_back();
    job->summary = JobSummary::of(record);
    job->createdAt = record.createdAt;
    // The record is now the current form of the job, so the copy held in memory must go. The disk
    // flag is cleared before assign reads it.
    job->unsaved.reset();
    job->heldForFullDisk = false;
    job->discardFailure.reset();
    if (record.needsAttention) assign(*job, state, record.lastError);
    else assign(*job, JobState::queued, std::nullopt);
    sort();
}

void JobStates::hold(QueuedJob record, std::string reason, bool forFullDisk) {
    Job* job = findJob(record.id);
    if (!job) job = &jobs_.emplace_back();
    job->summary = JobSummary::of(record);
    job->createdAt = record.createdAt;
    job->heldForFullDisk = forFullDisk;
    // The record is moved away here, so the summary and the creation time are taken from it first.
    job->unsaved = std::move(record);
    assign(*job, JobState::heldByWriteFailure, std::move(reason));
    sort();
}

void JobStates::unreadable(const Uuid& id, std::string reason) {
    Job* job = findJob(id);
    // A job already listed keeps its name and counts; a new entry has nothing but its id and the
    // reason.
    if (!job) {
        job = &jobs_.emplace_back();
        job->summary.id = id;
    }
    job->unsaved.reset();
    job->heldForFullDisk = false;
    assign(*job, JobState::unreadable, std::move(reason));
    sort();
}

void JobStates::discardFailed(const Uuid& id, std::string reason) {
    Job* job = findJob(id);
    if (!job) return;
    // Stored apart from lastError because the next read takes lastError from the record again;
    // keepDiscardFailure then puts this one back.
    job->discardFailure = reason;
    job->summary.lastError = std::move(reason);
}

void JobStates::remove(const Uuid& id) {
    std::erase_if(jobs_, [&](const Job& job) { return job.summary.id == id; });
}

}  // namespace kestrum
