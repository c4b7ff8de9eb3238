#pragma once

#include "share/share_model.h"
#include "share/upload_request.h"

namespace kestrum {

// The two ways Upload goes on, chosen by ShareModel::mustHandOff(): the hand-off
// of the items to the main application as a queued job, or the upload inside this
// program. Each reads the model's item stream (once) and reports into the model,
// on the main thread.
class ShareRoads {
public:
    virtual ~ShareRoads() = default;
    virtual void handOff(ShareModel& model, const UploadRequest& request) = 0;
    virtual void uploadHere(ShareModel& model, const UploadRequest& request) = 0;

protected:
    // What only a road changes in the model.
    static void setPhase(ShareModel& model, ShareModel::Phase phase) {
        model.phase_ = phase;
        model.changed();
    }
    // The item stream is being read: Upload cannot be pressed again.
    static void markItemStreamTaken(ShareModel& model) {
        model.initialStreamStarted_ = true;
        model.changed();
    }
    // Stopped by cancel(): the run of a road, and the progress ticker (also by finish()).
    static std::stop_token uploadStop(const ShareModel& model) { return model.uploadStop_.get_token(); }
    static std::stop_token tickerStop(const ShareModel& model) { return model.tickerStop_.get_token(); }
};

}  // namespace kestrum
