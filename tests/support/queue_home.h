#pragma once

#include <filesystem>
#include <string>

#include "platform/system/uuid.h"
#include "queue/queued_job.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// A fresh home, data and config folder for one test, so the queue, the log, the
// locks and the settings live in temporary folders its own user may write, whoever
// that is (a test run as the ordinary user makes its QueueHome as that user).
class QueueHome {
public:
    QueueHome();

    std::filesystem::path container() const { return data_ / "kestrum-uploader"; }
    std::filesystem::path caches() const { return container() / "Library/Caches"; }
    std::filesystem::path queue() const { return caches() / "UploadQueue"; }
    std::filesystem::path jobFolder(const Uuid& id) const { return queue() / id.text(); }
    // Somewhere outside the container, for files a test must see left alone; the
    // programs take it for a folder the user keeps, as it lies in the home folder.
    std::filesystem::path outside() const { return home_.path() / "outside"; }
    // The home folder's cache: a temporary place to the programs.
    std::filesystem::path userCache() const { return home_.path() / ".cache"; }

    // This process's log lines written since the test began.
    std::string logText() const;

    // A job with `files` staged files of 1 KiB, each with an original under outside()
    // (recorded with its identity when `removal`).
    QueuedJob makeJob(int files, bool removal) const;

private:
    TempDir home_;
    std::filesystem::path data_;
    ScopedEnv homeEnv_;
    ScopedEnv dataEnv_;
    ScopedEnv cacheEnv_;
    ScopedEnv configEnv_;
};

}  // namespace kestrum::testing
