// kestrum-bench queue: runs the application's queue runner without a window on the
// real queue, with the signed-in settings: progress lines, every notification it
// posts, and at the end the run's figures. SIGINT or SIGTERM pauses the run, which
// saves the job with what is left, and then ends the command. Photos and videos
// leave the Pictures and Videos folders only with --confirm-deletions, which
// stands in for the user's answer to the application's question.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bench/commands.h"
#include "bench/loop_executor.h"
#include "bench/printable_text.h"
#include "bench/run_stats.h"
#include "core/settings_store.h"
#include "queue/app_signal_listener.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"

namespace kestrum::bench {

namespace {

constexpr const char* kUsage =
    "usage: kestrum-bench queue [--until-idle] [--confirm-deletions]\n"
    "  Runs the upload queue as the application does; with --until-idle it ends when the\n"
    "  application would quit (nothing queued, nothing waiting for the Trash) or when the queue\n"
    "  paused itself (an upload it could not record), else on Ctrl+C.\n"
    "  --confirm-deletions: agree when photos and videos of a job that asked for removal are\n"
    "  to leave the Pictures and Videos folders for the Trash (else they stay).\n";

// Files done and failed over every job of the run (the runner counts per job).
struct Totals {
    std::optional<Uuid> job;
    int jobDone = 0;
    int jobFailed = 0;
    int done = 0;
    int failed = 0;

    void follow(const BackgroundUploader& runner) {
        if (runner.currentJobID() && runner.currentJobID() != job) {
            job = runner.currentJobID();
            jobDone = jobFailed = 0;
        }
        if (!runner.currentJobID()) return;
        done += runner.doneCount() - jobDone;
        failed += runner.failedCount() - jobFailed;
        jobDone = runner.doneCount();
        jobFailed = runner.failedCount();
    }
};

void printProgress(const BackgroundUploader& runner) {
    if (!runner.currentJobID()) return;
    std::printf("job %s: %d of %d done, %d failed, %lld bytes sent, %.0f bytes/s, %.0f%%\n",
                runner.currentJobID()->text().substr(0, 8).c_str(), runner.doneCount(), runner.batchCount(),
                runner.failedCount(), static_cast<long long>(runner.sentBytes()), runner.bytesPerSecond(),
                runner.overallProgress() * 100);
    std::fflush(stdout);
}

}  // namespace

int runQueue(const std::vector<std::string>& args, std::stop_token stop) {
    bool untilIdle = false;
    bool confirmDeletions = false;
    for (const auto& arg : args) {
        if (arg == "--until-idle") {
            untilIdle = true;
        } else if (arg == "--confirm-deletions") {
            confirmDeletions = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::optional<FileLock> lock;
    try {
        lock = QueueStore::tryLockRunner();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrum-bench queue: %s\n", printable(error.what()).c_str());
        return 1;
    }
    if (!lock) {
        std::fputs("kestrum-bench queue: another program is running the upload queue\n", stderr);
        return 1;
    }

    const RunStats stats;
    const long long writtenBefore = RunStats::bytesWritten();
    LoopExecutor main;
    BackgroundUploader runner(SettingsStore::shared(), main);
    // The command holds the runner's lock from start to end; its runs use that one.
    runner.lockRunner = [held = std::make_shared<const FileLock>(std::move(*lock))] { return held; };
    bool idle = false;
    bool stopping = false;
    Totals totals;
    runner.onQueueEmpty = [&] { idle = true; };
    runner.postNotification = [desktop = runner.postNotification](const std::string& title, const std::string& body) {
        std::printf("notification: %s: %s\n", printable(title).c_str(), printable(body).c_str());
        std::fflush(stdout);
        desktop(title, body);
    };
    runner.confirmDeletion = [confirmDeletions](const std::vector<LibraryAsset>& assets) {
        std::printf("removal of %zu files from the Pictures and Videos folders: %s\n", assets.size(),
                    confirmDeletions ? "confirmed" : "declined");
        std::fflush(stdout);
        return confirmDeletions;
    };
    bool wasRunning = false;
    runner.subscribe([&] {
        totals.follow(runner);
        // The run's own figures, without the idle time that follows it.
        if (wasRunning && !runner.isRunning()) {
            std::printf("run ended: files done %d, failed %d; %s; written %lld bytes\n", totals.done, totals.failed,
                        stats.summary().c_str(),
                        writtenBefore < 0 ? -1LL : RunStats::bytesWritten() - writtenBefore);
            std::fflush(stdout);
        }
        wasRunning = runner.isRunning();
    });
    QueueStore::setQueueChangedHandler(runner.queueChangedHandler());
    const AppSignalListener signals(main, {{AppSignalListener::retryTrash, [&] { runner.retryPendingTrash(); }}});
    const std::stop_callback onStop(stop, [&] {
        main.post([&] {
            stopping = true;
            runner.pause();
        });
    });

    runner.refresh();
    // Paused by the runner itself (nothing asked it to stop): nothing goes on until a Resume.
    const auto pausedItself = [&] { return !stopping && runner.isPaused() && !runner.isRunning(); };
    main.run([&] { return (untilIdle && (idle || pausedItself())) || (stopping && !runner.isRunning()); },
             std::chrono::seconds(1), [&] { printProgress(runner); });
    QueueStore::setQueueChangedHandler(nullptr);

    const long long writtenAfter = RunStats::bytesWritten();
    std::printf("files done %d, failed %d; %s; written %lld bytes\n", totals.done, totals.failed,
                stats.summary().c_str(), writtenBefore < 0 ? -1LL : writtenAfter - writtenBefore);
    return 0;
}

}  // namespace kestrum::bench
