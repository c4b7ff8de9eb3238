/*
 * Removes a job's uploaded originals, first files to the Trash and then items from Photos, and
 * gathers the results and the sentences to show about them. run clears each pending list once its
 * action has returned and then calls afterStep, so the caller sees the job after every step that
 * ran. merge and afterAttempt work out which originals are still to be removed, comparing them
 * through hash sets of pointers so that long lists are not compared pair by pair.
 */
#include "queue/runner/originals_removal.h"

#include <cstddef>
#include <functional>
#include <unordered_set>

#include "core/diagnostics_log.h"
#include "queue/runner/runner_texts.h"

namespace kestrum {

namespace {

// An original in a list, keyed by what makes two records the same original: its
// path, size and date (two absent dates are the same).
struct Keyed {
    // Not owned: the record pointed to must stay in place for as long as the set is used.
    const OriginalFile* original;

    bool operator==(const Keyed& other) const {
        return original->path == other.original->path && original->size == other.original->size &&
               original->modified == other.original->modified;
    }
};

// Covers the same three fields as the equality above, so equal originals get equal hashes. An
// absent date adds nothing to the hash.
struct KeyHash {
    std::size_t operator()(const Keyed& keyed) const {
        const OriginalFile& original = *keyed.original;
        std::size_t hash = std::hash<std::string>{}(original.path);
        hash ^= std::hash<std::int64_t>{}(original.size) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        if (original.modified) {
            hash ^= std::hash<std::int64_t>{}(original.modified->time_since_epoch().count()) + 0x9e3779b97f4a7c15ULL +
                    (hash << 6) + (hash >> 2);
        }
        return hash;
    }
};

using KeySet = std::unordered_set<Keyed, KeyHash>;

}  // namespace

void OriginalsRemoval::merge(std::vector<OriginalFile>& list, const std::vector<OriginalFile>& more) {
    // Reserved first: the keys point into the list as it grows.
    list.reserve(list.size() + more.size());
    KeySet listed;
    listed.reserve(list.size() + more.size());
    for (const auto& original : list) listed.insert({&original});
    for (const auto& original : more) {
        if (listed.contains({&original})) continue;
        list.push_back(original);
        // The key points to the copy now in the list, so a repeat within `more` is skipped too:
        // {A} merged with {B, A, B} becomes {A, B}.
        listed.insert({&list.back()});
    }
}

std::vector<OriginalFile> OriginalsRemoval::afterAttempt(const TrashResult& result,
                                                         const std::vector<OriginalFile>& attempted,
                                                         const std::vector<OriginalFile>& listedNow) {
    KeySet tried;
    tried.reserve(attempted.size());
    for (const auto& original : attempted) tried.insert({&original});
    std::vector<OriginalFile> since;
    for (const auto& original : listedNow) {
        // Listed while the attempt was under way, so its result says nothing about this one. With
        // A and B attempted, B failed and A, B and C listed now, the outcome is B, C: A is
        // dropped, the failure comes first and C waits its turn.
        if (!tried.contains({&original})) since.push_back(original);
    }
    std::vector<OriginalFile> list = result.failedFiles;
    merge(list, since);
    return list;
}

OriginalsRemoval::Outcome OriginalsRemoval::run(
    QueuedJob& job, const RunnerActions& actions, const std::function<void()>& afterStep,
    const std::function<void(const std::vector<OriginalFile>&, bool permissionDenied)>& trashFailed) {
    const std::string id8 = job.shortID();
    Outcome outcome;
    // An empty list counts as none: no action is called, outcome.trash stays unset and afterStep
    // is not called.
    if (job.pendingTrash && !job.pendingTrash->empty()) {
        log("job " + id8 + " moving " + std::to_string(job.pendingTrash->size()) + " uploaded originals to the Trash");
        outcome.trash = actions.moveToTrash(*job.pendingTrash);
        // Cleared before both callbacks, so neither sees the attempted list still pending on the
        // job. The files that failed reach the caller only through trashFailed and the outcome.
        job.pendingTrash.reset();
        if (!outcome.trash->failedFiles.empty()) trashFailed(outcome.trash->failedFiles, outcome.trash->permissionDenied);
        afterStep();
    }
    if (job.pendingRemovals && !job.pendingRemovals->empty()) {
        log("job " + id8 + " removing " + std::to_string(job.pendingRemovals->size()) + " uploaded items from Photos");
        outcome.photos = actions.removeFromPhotos(*job.pendingRemovals);
        const auto& photos = *outcome.photos;
        log("job " + id8 + " removal result: removed=" + std::to_string(photos.removed) +
            " notFound=" + std::to_string(photos.notFound) + " declined=" + (photos.declined ? "true" : "false") +
            " " + photos.error.value_or(""));
        job.pendingRemovals.reset();
        afterStep();
    }
    if (job.removeFromPhotos.value_or(false) && !outcome.trash && !outcome.photos) {
        // Originals no longer among the job's files count as uploaded: 10 originals with 4 files
        // left give 6. This case is only logged and leaves the outcome empty.
        const auto uploaded = job.originalCount - static_cast<std::int64_t>(job.files.size());
        log("job " + id8 + " asked for removal but nothing was pending (uploaded=" + std::to_string(uploaded) + ")");
    }
    // The Trash sentence comes before the Photos one, and a step that did not run adds nothing.
    // Each starts with a space, so the notes can be appended directly to other text.
    for (const auto& summary : {outcome.trash ? outcome.trash->summary() : std::nullopt,
                                outcome.photos ? outcome.photos->summary() : std::nullopt}) {
        if (summary) outcome.notes += " " + RunnerTexts::sentence(*summary);
    }
    if (const auto advice = outcome.trash ? outcome.trash->permissionAdvice() : std::nullopt) {
        outcome.notes += " " + *advice;
    }
    return outcome;
}

}  // namespace kestrum
