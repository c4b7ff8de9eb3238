// kestrum-bench queue: runs the application's queue runner without a window on the
// real queue, with the signed-in settings: progress lines, every notification it
// posts, and at the end the run's figures. With --until-idle it ends once nothing
// is left, or once nothing can go on without the user, saying what waits for them.
// SIGINT or SIGTERM pauses the run, which saves the job with what is left, and then
// ends the command. Photos and videos leave the Pictures and Videos folders only
// with --confirm-deletions, which stands in for the user's answer to the
// application's question.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
    "  application would quit (nothing queued, nothing waiting for the Trash; status 0) or when\n"
    "  nothing can go on without you (status 3, with a line \"waiting for you: ...\" for each\n"
    "  reason: uploads that need attention, such as a sign-in, a locked keyring, originals\n"
    "  that could not be moved to the Trash, a queue that paused itself), else on Ctrl+C.\n"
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

std::string plural(std::size_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
}

// What nothing goes on without, once the runner rests with work left: it runs
// nothing and waits for its idle check (or is paused). Empty while it works or may
// go on by itself.
std::vector<std::string> waitsForUser(const BackgroundUploader& runner, bool pausedItself) {
    if (runner.isRunning() || runner.queueWorkPending()) return {};
    std::vector<std::string> reasons;
    if (pausedItself) reasons.push_back("the queue paused itself; it goes on when you choose Resume");
    if (!pausedItself && !runner.idleDeadline()) return {};
    // Uploads that need attention, by reason, in queue order.
    std::vector<std::pair<std::string, std::size_t>> attention;
    for (const auto& job : runner.jobsNeedingAttention()) {
        const std::string reason = job.lastError.value_or("no reason given");
        const auto same = std::find_if(attention.begin(), attention.end(), [&](const auto& each) { return each.first == reason; });
        if (same == attention.end()) {
            attention.emplace_back(reason, 1);
        } else {
            ++same->second;
        }
    }
    for (const auto& [reason, count] : attention) {
        reasons.push_back(plural(count, "upload needs", "uploads need") + " attention: " + reason);
    }
    if (runner.waitsForKeyring()) {
        reasons.push_back("the keyring is locked: " + std::string(SettingsStore::keyringLockedText));
    }
    if (!runner.pendingTrash().empty()) {
        reasons.push_back(plural(runner.pendingTrash().size(), "original", "originals") +
                          " couldn't be moved to the Trash");
    }
    const std::size_t waiting = runner.jobs().size() - runner.jobsNeedingAttention().size();
    if (reasons.empty() && waiting > 0) {
        // Jobs that could run but did not start (see the log for why).
        reasons.push_back(plural(waiting, "upload waits", "uploads wait") + " to start (see the log)");
    }
    return reasons;
}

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
    std::vector<std::string> waiting;
    main.run(
        [&] {
            if (stopping) return !runner.isRunning();
            if (!untilIdle) return false;
            if (idle) return true;
            waiting = waitsForUser(runner, pausedItself());
            return !waiting.empty();
        },
        std::chrono::seconds(1), [&] { printProgress(runner); });
    QueueStore::setQueueChangedHandler(nullptr);
    for (const auto& reason : waiting) std::printf("waiting for you: %s\n", printable(reason).c_str());

    const long long writtenAfter = RunStats::bytesWritten();
    std::printf("files done %d, failed %d; %s; written %lld bytes\n", totals.done, totals.failed,
                stats.summary().c_str(), writtenBefore < 0 ? -1LL : writtenAfter - writtenBefore);
    return waiting.empty() ? 0 : 3;
}

}  // namespace kestrum::bench
