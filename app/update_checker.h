#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/service_site.h"
#include "base/main_executor.h"
#include "base/observer_list.h"
#include "base/thread_set.h"
#include "platform/desktop/workspace.h"
#include "platform/http/http_client.h"

namespace kestrum {

// Finds out whether a newer release of the application is published, only when the
// settings window asks: silently when it opens, with messages when the user presses
// the button. There is no timer.
//
// States: idle -> checking (one GET of the site's version feed on a worker thread,
// 15 s without progress at most) -> idle, the outcome applied on the main thread.
// A second check while one runs is ignored. Every property lives on the main thread.
class UpdateChecker {
public:
    // The version feed.
    struct Release {
        std::string version;
        std::optional<std::int64_t> build;
        std::string url;  // the release's download page
        std::optional<std::string> notes;
        // The oldest system the release runs on, numbered as the system the feed is
        // written for; no Linux distribution's version (Debian's 12, Ubuntu's 24.04)
        // is on that scale, so it never keeps a release from being offered here.
        std::optional<std::string> minimumSystemVersion;

        // None unless the text is a JSON object with a non-blank text "version" and
        // a text "url" that is an address with a host; "build" (a whole number),
        // "notes" and "minimumSystemVersion" (texts) may be missing or null, but
        // not of another type. Other keys are ignored.
        static std::optional<Release> decode(std::string_view json);

        bool operator==(const Release&) const = default;
    };

    // What a release is compared with.
    struct Running {
        std::string version;
        std::int64_t build = 0;

        static Running current();
    };

    UpdateChecker(MainExecutor& main, std::shared_ptr<HttpClient> session, Workspace& workspace,
                  ServiceSite site = ServiceSite::standard(), Running running = Running::current());
    // Stops a check in flight (its transfer ends at once) and joins it.
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // The newer release the last successful check found.
    const std::optional<Release>& available() const { return available_; }
    // The last outcome to show.
    const std::optional<std::string>& status() const { return status_; }
    bool checking() const { return checking_; }

    // Called on the main thread after any property changed.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return observers_.subscribe(std::move(observer));
    }

    // Returns at once. A failed silent check changes nothing; a failed check the
    // user asked for says so in status(). Either keeps available().
    void check(bool userInitiated);
    // The available release's page when it lies on the service's site, else the
    // site's download page.
    std::string downloadURL() const;
    // Opens downloadURL() in the browser. Throws WorkspaceError.
    void openDownload();
    // Whether the release should be offered: its version is above the running one,
    // or the same with a higher build.
    bool isNewer(const Release& release) const;

    // Waits until the check in flight has posted its outcome (tests).
    void waitForWorker() { worker_.joinAll(); }

    static constexpr const char* failedText = "Couldn't check for updates right now.";

private:
    struct Outcome {
        std::optional<Release> release;
        std::string failure;  // for the log, when there is no release
    };

    void finish(bool userInitiated, Outcome outcome);
    void changed();

    MainExecutor& main_;
    std::shared_ptr<HttpClient> session_;
    Workspace& workspace_;
    const ServiceSite site_;
    const Running running_;

    std::optional<Release> available_;
    std::optional<std::string> status_;
    bool checking_ = false;

    ObserverList observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::stop_source stop_;
    ThreadSet worker_;
};

}  // namespace kestrum
