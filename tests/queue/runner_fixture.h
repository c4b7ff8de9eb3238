// The queue runner's tests share this: a pipeline that does as each test says
// through the runner's own hooks, the runner over a home of its own with a manual
// executor and clock, and faults injected into the queue's writes.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/kestrum_error.h"
#include "platform/files/directory.h"
#include "platform/system/app_paths.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"
#include "support/dev_service.h"
#include "support/fake_credential_store.h"
#include "support/queue_home.h"
#include "support/wait_for_posts.h"

namespace kestrum::testing {

using namespace std::chrono_literals;

// Stands in for the per-file pipeline: each item succeeds, fails or waits as the
// test says, through the runner's own hooks.
class FakePipeline {
public:
    struct Outcome {
        enum class Kind { succeed, fail, hold } kind = Kind::succeed;
        std::int64_t uploadedSize = 0;  // 0: the item's own size
        std::string message;
        bool unauthorized = false;
    };

    BackgroundUploader::Pipeline function() {
        return [this](UploadItemStream& items, const UploadContext& context, UploadObserver& observer,
                      std::stop_token stop) {
            {
                std::lock_guard lock(mutex_);
                ++runs_;
                parentIDs_.push_back(context.parentID);
            }
            while (auto item = items.next(stop)) {
                if (stop.stop_requested()) break;
                if (observer.isAborted()) {
                    observer.itemFailed(*item, KestrumError::unauthorized().description(), true, std::nullopt);
                    continue;
                }
                observer.itemStarted(*item, false);
                const Outcome outcome = outcomeFor(item->name);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(item->name);
                }
                if (outcome.kind == Outcome::Kind::hold) {
                    std::unique_lock lock(mutex_);
                    holding_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, stop, [&] { return released_; });
                    holding_ = false;
                    if (stop.stop_requested()) continue;  // cancelled: no hook
                }
                if (outcome.kind == Outcome::Kind::fail) {
                    observer.itemFailed(*item, outcome.message, outcome.unauthorized, std::nullopt);
                    continue;
                }
                UploadItem uploaded = *item;
                if (outcome.uploadedSize > 0) uploaded.size = outcome.uploadedSize;
                observer.itemSucceeded(*item, uploaded, std::nullopt);
                if (context.releaseStagedCopy) context.releaseStagedCopy(*item);
            }
        };
    }

    void set(const std::string& name, Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[name] = outcome;
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::vector<std::optional<std::int64_t>> parentIDs() {
        std::lock_guard lock(mutex_);
        return parentIDs_;
    }

private:
    Outcome outcomeFor(const std::string& name) {
        std::lock_guard lock(mutex_);
        const auto found = outcomes_.find(name);
        return found == outcomes_.end() ? Outcome{} : found->second;
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, Outcome> outcomes_;
    std::vector<std::string> received_;
    std::vector<std::optional<std::int64_t>> parentIDs_;
    bool holding_ = false;
    bool released_ = false;
    int runs_ = 0;
};

class RunnerTest : public ::testing::Test {
protected:
    RunnerTest() {
        settings.setCredential("demo-key", settings.serverURL());
        settings.setUploadBackend(UploadBackend{"kestrum-s3", "s3", true}, settings.serverURL());
        runner = std::make_unique<BackgroundUploader>(settings, main, clock);
        runner->pipeline = pipeline.function();
        runner->postNotification = [this](const std::string& title, const std::string& body) {
            notifications.push_back(title + ": " + body);
        };
        runner->onQueueEmpty = [this] { ++quits; };
        runner->moveToTrash = [this](const std::vector<OriginalFile>& originals) {
            trashCalls.push_back(originals);
            return trashAnswer;
        };
    }
    ~RunnerTest() override { runner.reset(); }

    // Runs the main executor until `done` holds, the runner's reading and writing of
    // the queue for its operations is done, and nothing more is posted.
    bool settle(const std::function<bool()>& done = {}, std::chrono::milliseconds limit = 10s) {
        return testing::settle(main, [&] { return !runner->queueWorkPending() && (!done || done()); }, limit);
    }
    // `limit` for a run of many files, which a sanitizer build makes slow.
    bool runEnds(std::chrono::milliseconds limit = 10s) {
        return settle([&] { return !runner->isRunning(); }, limit);
    }
    // Moves time on by `by`; when that passes the idle timer's deadline (fixed when
    // the timer was set), waits for the timer to fire and its step to run.
    void passIdleTime(std::chrono::milliseconds by = 6s) {
        settle();
        clock.advance(by);
        settle([&] {
            const auto due = runner->idleDeadline();
            return !due || *due > clock.now();
        });
    }

    // refresh(), then the step that publishes what the worker read, which starts the run.
    void refreshAndStart() {
        runner->refresh();
        ASSERT_TRUE(waitForPosts(main, 1));
        main.runOne();
        ASSERT_TRUE(runner->isRunning());
    }

    // Runs the main executor one step at a time while a run lasts (a run that ends
    // and starts the next is followed too), calling `before(step)` while each step
    // waits: a worker waits for its step, so each is a point of the run loop.
    int stepThroughRuns(const std::function<void(int)>& before) {
        int step = 0;
        while (runner->isRunning()) {
            if (!waitForPosts(main, 1)) {
                ADD_FAILURE() << "the run posted no step";
                break;
            }
            before(step++);
            main.runOne();
        }
        return step;
    }

    // Signed in to the local service, which makes the jobs' new folders.
    void signInTo(const DevService& service) {
        settings.setText(SettingsKey::serverURL, service.url());
        credentials->write(service.accounts().apiKey);
    }
    // A job whose files go into a new folder `folder`, made inside the demo user's Photos.
    QueuedJob queuedIntoNewFolder(int files, const std::string& destination, const std::string& folder) {
        QueuedJob job = queued(files, destination);
        job.newFolderName = folder;
        job.folderID = 1;
        QueueStore::save(job);
        return job;
    }

    QueuedJob queued(int files, const std::string& destination = "Holiday") {
        QueuedJob job = home.makeJob(files, false);
        job.destinationName = destination;
        QueueStore::save(job);
        return job;
    }
    std::optional<QueuedJob> onDisk(const Uuid& id) {
        for (auto& job : QueueStore::loadAll()) {
            if (job.id == id) return job;
        }
        return std::nullopt;
    }

    QueueHome home;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    SettingsStore settings{SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials};
    ManualExecutor main;
    ManualClock clock;
    FakePipeline pipeline;
    std::vector<std::string> notifications;
    std::vector<std::vector<OriginalFile>> trashCalls;
    TrashResult trashAnswer;
    int quits = 0;
    std::unique_ptr<BackgroundUploader> runner;
};

// Fails the queue's writes while it lives, until end(): `errorOf` gives each write's
// error (0: the write goes through), called one write at a time from any thread.
class WriteFault {
public:
    explicit WriteFault(std::function<int(const std::filesystem::path&)> errorOf) : errorOf_(std::move(errorOf)) {
        Directory::setWriteFault([this](const std::filesystem::path& entry) {
            std::lock_guard lock(mutex_);
            return ended_ ? 0 : errorOf_(entry);
        });
    }
    ~WriteFault() { Directory::setWriteFault({}); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

private:
    std::mutex mutex_;
    std::function<int(const std::filesystem::path&)> errorOf_;
    bool ended_ = false;
};

// The queue's disk, full once `records` more writes of job records went through
// (job.json or a line of finished.jsonl): every later one fails as a full disk does.
// end() frees it.
class FillingDisk : public WriteFault {
public:
    explicit FillingDisk(int records)
        : WriteFault([left = records](const std::filesystem::path& entry) mutable {
              const auto name = entry.filename();
              if (name != "job.json" && name != "finished.jsonl") return 0;
              return left-- > 0 ? 0 : ENOSPC;
          }) {}
};

// Every write into one job's folder fails as a write into another user's folder
// does, for the entries named (all of them when none is). end() allows them.
class UnwritableJobFolder : public WriteFault {
public:
    UnwritableJobFolder(std::filesystem::path folder, std::set<std::string> entries)
        : WriteFault([folder = std::move(folder), entries = std::move(entries)](const std::filesystem::path& entry) {
              if (entry.parent_path() != folder) return 0;
              return entries.empty() || entries.contains(entry.filename().string()) ? EACCES : 0;
          }) {}
};

}  // namespace kestrum::testing
