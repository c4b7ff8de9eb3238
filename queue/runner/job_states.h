#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/queue_store.h"
#include "queue/queued_job.h"

namespace kestrum {

// The jobs the queue's worker knows, in queue order, each in one state with its
// reason (JobState; queue/background_uploader.h tells what moves a job from one to
// another). Changed by the worker only, one event at a time; no I/O here.
class JobStates {
public:
    struct Job {
        // What the views show; its state and reason are `summary.state` and
        // `summary.lastError`.
        JobSummary summary;
        std::chrono::system_clock::time_point createdAt;
        // Held by a write failure: the job as it is now, ahead of its record, which is
        // written before the job runs again.
        std::optional<QueuedJob> unsaved;
        // Held because the queue's disk was full: it waits for Resume with the queue
        // rather than for the user's Retry.
        bool heldForFullDisk = false;
        // Why the user's Discard failed: shown, over what its record says, while the
        // job waits for the user.
        std::optional<std::string> discardFailure;
    };

    const std::vector<Job>& jobs() const { return jobs_; }
    const Job* find(const Uuid& id) const;
    std::optional<Uuid> running() const;
    bool waitsForKeyring() const;
    // A job can start: one is queued and none waits for the keyring (one unlock
    // prompt, not one per job).
    bool hasRunnable() const;
    // The jobs a reading of the queue leaves alone: the running job and the held
    // ones, which memory knows better than their records.
    std::set<Uuid> keptInMemory() const;
    // The held jobs, in queue order.
    std::vector<Uuid> held() const;

    // A reading of the queue: jobs read are queued, or need attention when their
    // record says so; the running, held and keyring-waiting ones keep their state
    // while their folder is there; folders that cannot be read are unreadable; jobs
    // whose folder is gone leave (the running one leaves when its run says so).
    void read(QueueStore::Survey survey);
    // The first queued job starts running; none when no job can start.
    std::optional<Uuid> start();
    // The running job as its run changed it: another destination, fewer files left.
    void update(const Uuid& id, const std::function<void(JobSummary&)>& change);
    // The job waits for the keyring to be unlocked.
    void waitForKeyring(const Uuid& id, std::string reason);
    // Every job waiting for the keyring is queued again.
    void keyringUnlocked();
    // The job is queued again, its record unchanged (its run stopped before it began).
    void requeue(const Uuid& id);
    // The job is as its record, just written or read, says: queued, or waiting for
    // the user (as `state`, waitingForSignIn or needsAttention, when the record needs
    // attention).
    void recorded(const QueuedJob& record, JobState state = JobState::needsAttention);
    // Its record could not be written: kept in memory with the reason shown.
    void hold(QueuedJob record, std::string reason, bool forFullDisk);
    void unreadable(const Uuid& id, std::string reason);
    // A Discard that failed: the job stays as it was, with the reason why.
    void discardFailed(const Uuid& id, std::string reason);
    // The job left the queue.
    void remove(const Uuid& id);

    // Whether a job in `state` waits for the user's Retry or Discard.
    static bool needsUser(JobState state, bool heldForFullDisk);

private:
    Job* findJob(const Uuid& id);
    static void assign(Job& job, JobState state, std::optional<std::string> reason);
    void sort();

    std::vector<Job> jobs_;
};

}  // namespace kestrum
