/*
 * Fetches the version feed on a worker thread, decodes it and compares it with the running
 * version. The outcome is posted back to the main executor, where finish() alters the status and
 * the known release and notifies the observers. The worker thus never writes the shared state
 * itself, and one check runs at a time.
 */
#include "app/update_checker.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_version.h"
#include "app/version_order.h"
#include "base/numbers.h"
#include "base/text.h"
#include "core/diagnostics_log.h"
#include "platform/http/url_parts.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds feedTimeout{15};

// A member that may be missing or null; false when it is of another type.
bool optionalText(const json& object, const char* key, std::optional<std::string>& into) {
    const json* value = jsonMember(object, key);
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    into = value->get<std::string>();
    return true;
}

}  // namespace

std::optional<UpdateChecker::Release> UpdateChecker::Release::decode(std::string_view text) {
    // The last argument turns exceptions off. Malformed text yields a discarded value, which is no
    // object and is refused by the next line together with arrays and bare values.
    const json feed = json::parse(text.begin(), text.end(), nullptr, false);
    if (!feed.is_object()) return std::nullopt;
    const json* version = jsonMember(feed, "version");
    const json* url = jsonMember(feed, "url");
    if (version == nullptr || !version->is_string() || url == nullptr || !url->is_string()) return std::nullopt;
    Release release;
    release.version = version->get<std::string>();
    release.url = url->get<std::string>();
    if (!trimmedOrNil(release.version) || !parseURL(release.url)) return std::nullopt;
    if (const json* build = jsonMember(feed, "build"); build != nullptr && !build->is_null()) {
        // A build may be missing or null, but one that is present must be a whole number: true or
        // "41" refuses the entire feed, not just this member.
        release.build = build->is_boolean() ? std::nullopt : exactJsonInt64(*build);
        if (!release.build) return std::nullopt;
    }
    if (!optionalText(feed, "notes", release.notes) ||
        !optionalText(feed, "minimumSystemVersion", release.minimumSystemVersion)) {
        return std::nullopt;
    }
    return release;
}

UpdateChecker::Running UpdateChecker::Running::current() {
    return {AppVersion::version(), AppVersion::build()};
}

UpdateChecker::UpdateChecker(MainExecutor& main, std::shared_ptr<HttpClient> session, Workspace& workspace,
                             ServiceSite site, Running running)
    : main_(main),
      session_(std::move(session)),
      workspace_(workspace),
      site_(std::move(site)),
      running_(std::move(running)) {}

UpdateChecker::~UpdateChecker() {
    // The order matters. Dropping the token first makes outcomes already posted do nothing, the
    // stop request then cuts a running transfer short, and joining keeps the members alive until
    // the worker has stopped using them.
    alive_.reset();
    stop_.request_stop();
    worker_.joinAll();
}

void UpdateChecker::changed() {
    observers_.notify();
}

void UpdateChecker::check(bool userInitiated) {
    if (checking_) return;
    checking_ = true;
    // A check the user asked for clears the old message at once; a silent one leaves it until
    // there is a result.
    if (userInitiated) status_.reset();
    changed();
    // The address and the session are copied into the task, so the worker doesn't read those
    // members while it runs.
    worker_.start([this, userInitiated, url = site_.versionFeedURL(), session = session_, stop = stop_.get_token(),
                   alive = std::weak_ptr<int>(alive_)] {
        Outcome outcome;
        try {
            HttpRequest request(url, "GET");
            request.setInactivityTimeout(feedTimeout);
            const HttpResponse response = session->send(request, stop);
            if (response.status != 200) {
                outcome.failure = "the feed answered HTTP " + std::to_string(response.status);
            } else if (!(outcome.release = Release::decode(response.body))) {
                outcome.failure = "the feed is malformed";
            }
        } catch (const std::exception& error) {
            outcome.failure = error.what();
        }
        main_.post([this, alive, userInitiated, outcome = std::move(outcome)]() mutable {
            // Checked when the posted call runs, not when it is posted, since the checker may have
            // been destroyed in between.
            if (alive.lock()) finish(userInitiated, std::move(outcome));
        });
    });
}

void UpdateChecker::finish(bool userInitiated, Outcome outcome) {
    if (!outcome.release) {
        log("update check: " + outcome.failure);
        // A failed silent check changes no text, and in either case a release found earlier stays
        // available.
        if (userInitiated) status_ = failedText;
    } else if (isNewer(*outcome.release)) {
        // The text is made before the release is moved from on the next line.
        status_ = "Version " + outcome.release->version + " is available.";
        available_ = std::move(outcome.release);
    } else {
        available_.reset();
        status_ = "You're up to date (version " + running_.version + ").";
    }
    // Cleared before the observers hear of it, so they see a finished check and can start another.
    checking_ = false;
    changed();
}

bool UpdateChecker::isNewer(const Release& release) const {
    const auto order = compareVersions(release.version, running_.version);
    if (order != 0) return order > 0;
    // Equal versions are decided by the build: running 2.1 build 40, a feed with 2.1 build 41 is
    // newer. One without a build counts as 0 and is not.
    return running_.build < release.build.value_or(0);
}

std::string UpdateChecker::downloadURL() const {
    // The feed's address is used only if it lies on the service's own site; otherwise the fixed
    // download page takes its place.
    if (available_ && site_.ownsPage(available_->url)) return available_->url;
    if (available_) log("update check: the release's address is not on the service's site; opening the download page");
    return site_.downloadPageURL();
}

void UpdateChecker::openDownload() { workspace_.openURL(downloadURL()); }

}  // namespace kestrum
