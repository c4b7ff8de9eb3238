/*
 * Decides how the process runs and when it ends. The constructor picks a mode from the launch
 * arguments or the queue's launch marker, and start() acts on it: a folder check that then quits,
 * a background run, or a normal run with a window. Later launches, window closings and an emptied
 * queue change the window state or lead to terminate(), which lets a running upload stop before
 * finishQuit() ends the shell. Posted and delayed callbacks hold a weak reference to alive_ and do
 * nothing once it is gone.
 */
#include "app/app_delegate.h"

#include <exception>

#include "core/diagnostics_log.h"
#include "queue/app_signal_listener.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"

namespace kestrum {

using namespace std::chrono_literals;

// start() schedules all of these at once, so each counts from the start and not from the one
// before: the last attempt is due after 2 seconds, not 4.1.
const std::vector<std::chrono::milliseconds>& AppDelegate::closeDelays() {
    static const std::vector<std::chrono::milliseconds> delays{0ms, 50ms, 150ms, 300ms, 600ms, 1000ms, 2000ms};
    return delays;
}

AppDelegate::AppDelegate(const std::vector<std::string>& arguments, Shell& shell, MainExecutor& main,
                         BackgroundUploader& uploader)
    : shell_(shell), main_(main), uploader_(uploader) {
    const LaunchArguments launch = LaunchArguments::parse(arguments);
    // The order sets the precedence. The marker is consumed only when neither argument is given,
    // so a launch with one of them leaves it in place.
    if (launch.background) {
        mode_ = Mode::background;
    } else if (launch.checkFolderAccess) {
        mode_ = Mode::folderAccessCheck;
    } else if (QueueStore::consumeLaunchMarker(launchMarkerMaxAge)) {
        mode_ = Mode::background;
    }
    // Kept apart from the mode: with both arguments the mode is background, and start() still runs
    // the check, without quitting after it.
    checkAtStart_ = launch.checkFolderAccess;
    windowWanted_ = mode_ == Mode::foreground;
    uploader_.subscribe([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock() && quitting_ && !uploader_.isRunning()) finishQuit();
    });
}

AppDelegate::~AppDelegate() {
    // Goes first so that callbacks still queued, or posted by a check while its thread is joined
    // below, find it expired.
    alive_.reset();
    signals_.reset();
    checks_.clear();  // joins
}

void AppDelegate::start() {
    if (isBackgroundLaunch()) shell_.setActivationPolicy(ActivationPolicy::accessory);
    // Returns before the listener, the queue handlers and the window are set up; the end of the
    // check quits the process.
    if (mode_ == Mode::folderAccessCheck) {
        runCheckInBackground(true);
        return;
    }
    if (listensForSignals) {
        signals_ = std::make_unique<AppSignalListener>(
            main_, std::map<std::string, std::function<void()>>{
                       {AppSignalListener::checkFolderAccess, [this] { runCheckInBackground(false); }},
                       {AppSignalListener::retryTrash, [this] { uploader_.retryPendingTrash(); }},
                   });
    }
    if (checkAtStart_) runCheckInBackground(false);
    if (mode_ == Mode::background) {
        for (const auto delay : closeDelays()) {
            shell_.after(delay, [this, alive = std::weak_ptr<int>(alive_)] {
                if (alive.lock()) closeWindowsUnlessWanted();
            });
        }
    }
    uploader_.onQueueEmpty = [this] { quitIfNoVisibleWindow(); };
    QueueStore::setQueueChangedHandler(uploader_.queueChangedHandler());
    uploader_.refresh();
    if (mode_ == Mode::foreground) shell_.showMainWindow();
}

void AppDelegate::handleLaunch(const std::vector<std::string>& arguments) {
    const LaunchArguments launch = LaunchArguments::parse(arguments);
    if (launch.background) uploader_.refresh();
    if (launch.checkFolderAccess) runCheckInBackground(false);
    if (launch.isForeground()) reopen();
}

void AppDelegate::reopen() {
    if (shell_.hasVisibleMainWindow()) {
        shell_.showMainWindow();  // brings it to the front
        return;
    }
    // Also turns the delayed closings from start() that are still due into no-ops, so they do not
    // close the window shown here.
    windowWanted_ = true;
    shell_.setActivationPolicy(ActivationPolicy::regular);
    shell_.showMainWindow();
}

void AppDelegate::openWindow() {
    windowWanted_ = true;
    shell_.setActivationPolicy(ActivationPolicy::regular);
    shell_.showMainWindow();
}

void AppDelegate::mainWindowClosed() {
    // After the closing window has left the visible ones.
    main_.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) becomeAccessoryIfBusy();
    });
    if (!shell_.hasVisibleMainWindow() && uploaderIsIdle()) terminate();
}

bool AppDelegate::uploaderIsIdle() const { return !uploader_.isRunning() && uploader_.jobs().empty(); }

void AppDelegate::closeWindowsUnlessWanted() {
    if (windowWanted_) return;
    shell_.closeMainWindows();
}

void AppDelegate::quitIfNoVisibleWindow() {
    if (shell_.hasVisibleMainWindow()) return;
    terminate();
}

void AppDelegate::becomeAccessoryIfBusy() {
    if (shell_.hasVisibleMainWindow()) return;
    if (!uploader_.isRunning() && uploader_.jobs().empty()) return;
    shell_.setActivationPolicy(ActivationPolicy::accessory);
}

void AppDelegate::terminate() {
    if (quitting_) return;
    // Set before pause(), since the uploader's observer finishes the quit only when it sees this
    // flag; a run that ended during pause() would otherwise be noticed only at the time limit.
    quitting_ = true;
    if (!uploader_.isRunning()) {
        finishQuit();
        return;
    }
    // Like Pause: the run saves what is left of its job and ends; a run that does not
    // end in time is left to the runner's own shutdown.
    log("quit: stopping the running upload first");
    uploader_.pause();
    shell_.after(quitBound, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock() || quitDone_) return;
        log("quit: the upload did not stop in time; quitting anyway");
        finishQuit();
    });
}

// The uploader's observer and the time limit can both lead here for one quit; the flag lets only
// the first call reach the shell.
void AppDelegate::finishQuit() {
    if (quitDone_) return;
    quitDone_ = true;
    shell_.quit();
}

void AppDelegate::runCheckInBackground(bool thenQuit) {
    checks_.emplace_back([this, thenQuit, alive = std::weak_ptr<int>(alive_)] {
        // An exception leaving a thread's function would end the process, so a failed check is
        // logged instead, and with thenQuit the quit still follows.
        try {
            checkFolderAccess();
        } catch (const std::exception& error) {
            log(std::string("access check: failed: ") + error.what());
        }
        if (!thenQuit) return;
        main_.post([this, alive] {
            if (alive.lock()) finishQuit();
        });
    });
}

}  // namespace kestrum
