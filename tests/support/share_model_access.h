#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "share/share_model.h"

namespace kestrum {

// Puts a share model into a phase with the progress and results that the hand-off
// or the upload would have reported, so that the sheet can be looked at in each.
struct ShareModelTestAccess {
    struct Run {
        std::vector<ShareModel::ActiveItem> active;
        std::unordered_map<Uuid, double> activeFractions;
        double overallProgress = 0;
        std::int64_t sentBytes = 0;
        double bytesPerSecond = 0;
        double elapsed = 0;
        std::int64_t doneCount = 0;
        std::vector<ShareModel::Failure> failures;
        std::vector<std::string> notes;
        std::optional<std::string> uploadError;
        std::int64_t uploadedCount = 0;
        std::int64_t originalBytes = 0;
        std::int64_t uploadedBytes = 0;
        std::string destinationName = "My Files";
        std::int64_t handedOverCount = 0;
        std::optional<std::int64_t> retryCount;
    };

    static void setPhase(ShareModel& model, ShareModel::Phase phase) {
        model.phase_ = phase;
        model.changed();
    }

    // The phase and the run's fields; beyond ready, the item stream taken by a road.
    static void setRun(ShareModel& model, ShareModel::Phase phase, const Run& run) {
        model.initialStreamStarted_ = phase != ShareModel::Phase::ready && phase != ShareModel::Phase::signIn;
        model.phase_ = phase;
        model.active_ = run.active;
        model.activeFractions_ = run.activeFractions;
        model.overallProgress_ = run.overallProgress;
        model.sentBytes_ = run.sentBytes;
        model.bytesPerSecond_ = run.bytesPerSecond;
        model.elapsed_ = run.elapsed;
        model.doneCount_ = run.doneCount;
        model.failures_ = run.failures;
        model.notes_ = run.notes;
        model.uploadError_ = run.uploadError;
        model.uploadedCount_ = run.uploadedCount;
        model.originalBytes_ = run.originalBytes;
        model.uploadedBytes_ = run.uploadedBytes;
        model.destinationName_ = run.destinationName;
        model.handedOverCount_ = run.handedOverCount;
        model.retryCount_ = run.retryCount;
        model.changed();
    }

    // A folder listing's outcome, without a service.
    static void setFolders(ShareModel& model, std::vector<Folder> folders, bool loading,
                           std::optional<std::string> error = std::nullopt) {
        model.folders_ = std::move(folders);
        model.foldersLoading_ = loading;
        model.foldersError_ = std::move(error);
        model.changed();
    }

    // A size estimate's state, without converting anything.
    static void setEstimate(ShareModel& model, std::optional<std::int64_t> bytes, bool estimating) {
        model.estimatedBytes_ = bytes;
        model.estimating_ = estimating;
        model.changed();
    }
};

}  // namespace kestrum
