/*
 * Forwards the runner's notifications through a captured shared list, never through `this`.
 */
#include "app/uploader_changes.h"

#include "queue/background_uploader.h"

namespace kestrum {

UploaderChanges::UploaderChanges(BackgroundUploader& uploader) {
    uploader.subscribe([observers = observers_] { observers->notify(); });
}

}  // namespace kestrum
