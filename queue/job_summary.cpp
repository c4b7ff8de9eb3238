/*
 * Builds a job's summary from its record alone, so the state it gives is needsAttention or queued,
 * never running.
 */
#include "queue/job_summary.h"

#include "queue/queued_job.h"

namespace kestrum {

JobSummary JobSummary::of(const QueuedJob& job) {
    return {job.id,
            job.destinationName,
            job.files.size(),
            job.originalCount,
            job.needsAttention,
            job.lastError,
            job.needsAttention ? JobState::needsAttention : JobState::queued};
}

}  // namespace kestrum
