#pragma once

#include <optional>
#include <string>

#include "core/upload_item.h"
#include "platform/system/uuid.h"

namespace kestrum {

// The owner's side of the per-file pipeline (the queue runner, the share sheet).
// The pipeline calls each hook from the file's own thread and goes on only when it
// returns; an owner does the hook's work on its main thread and returns after it.
class UploadObserver {
public:
    virtual ~UploadObserver() = default;

    // Asked first for every file: true once a file failed with the service refusing
    // the credential, so the files not started yet fail without network traffic.
    virtual bool isAborted() = 0;
    virtual void itemStarted(const UploadItem& item, bool converting) = 0;
    // After a conversion step, with the name of the file now uploaded.
    virtual void itemUploading(const Uuid& id, const std::string& name) = 0;
    // `uploaded` is what went up: the converted file, or the item itself.
    virtual void itemSucceeded(const UploadItem& item, const UploadItem& uploaded,
                               const std::optional<std::string>& note) = 0;
    virtual void itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                            const std::optional<std::string>& note) = 0;
};

}  // namespace kestrum
