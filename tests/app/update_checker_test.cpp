/*
 * Exercises the update checker from feed to browser: it fetches the site's version feed on a
 * worker thread, decodes a release, compares it with the running version and posts the outcome to
 * the main executor. Until that executor is drained, the checker still counts as checking. Most
 * tests use a fake HTTP client whose answer can be swapped between checks; the last one uses curl
 * and a local service. The found release outlives later failures, and openDownload decides which
 * page may be opened.
 */
#include "app/update_checker.h"

#include <condition_variable>
#include <future>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_error.h"
#include "support/dev_service.h"
#include "support/fake_http_client.h"
#include "support/fake_workspace.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;
using testing::FakeWorkspace;
using testing::RecordedRequest;
using Release = UpdateChecker::Release;

const std::string site = "https://drive.example.org";
// The version matches the fixture's default running program, 2.1 with build 40.
const std::string upToDate = "You're up to date (version 2.1).";

// The checker is declared last because it is built from the executor, client and workspace above
// it, and it is destroyed before them. The HTTP client calls answer through this, so a new answer
// counts from the next request on. A test must set one before its first check, since calling an
// empty std::function throws.
struct UpdateFixture {
    ManualExecutor main;
    std::function<HttpResponse(const RecordedRequest&, std::stop_token)> answer;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>(
        [this](const RecordedRequest& r, std::stop_token stop) { return answer(r, stop); });
    FakeWorkspace workspace;
    UpdateChecker checker;

    explicit UpdateFixture(UpdateChecker::Running running = {"2.1", 40}, std::string address = site)
        : checker(main, http, workspace, ServiceSite{std::move(address)}, std::move(running)) {}

    void feed(const json& body, long status = 200) {
        answer = [body, status](const RecordedRequest&, std::stop_token) { return FakeHttpClient::reply(status, body); };
    }
    // The order matters: the worker must have posted its outcome before the drain, or the drain
    // would find nothing and the checker would still be checking.
    void check(bool userInitiated) {
        checker.check(userInitiated);
        checker.waitForWorker();
        main.drain();
    }
};

json release(const std::string& version, std::optional<std::int64_t> build = std::nullopt) {
    json feed{{"version", version}, {"url", site + "/mac/kestrum-" + version}, {"notes", "Fixes."}};
    // Without a build the key is left out altogether, which is not the same input as a null.
    if (build) feed["build"] = *build;
    return feed;
}

TEST(UpdateChecker, OffersOnlyWhatIsNewer) {
    struct Case {
        json feed;
        UpdateChecker::Running running;
        bool offered;
    };
    const UpdateChecker::Running here{"2.1", 40};
    // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 2.1.0
    // equals 2.1. The build decides only between equal versions: 2.1.0 with build 41 is newer than
    // 2.1 with build 40, while 2.0.9 with build 99 is not. An equal version without a build is not
    // offered.
    const Case cases[] = {
        {release("2.1"), here, false},
        {release("2.1", 40), here, false},
        {release("2.1", 41), here, true},
        {release("2.1.0"), here, false},
        {release("2.1.0", 41), here, true},
        {release("2.0.9", 99), here, false},
        {release("2.1.1"), here, true},
        {release("1.10"), {"1.9", 0}, true},
        {release("0.1"), {"0", 0}, true},
    };
    for (const auto& c : cases) {
        UpdateFixture f(c.running);
        f.feed(c.feed);
        f.check(false);
        const std::string what = c.feed.dump() + " on " + c.running.version;
        EXPECT_FALSE(f.checker.checking());
        if (c.offered) {
            ASSERT_TRUE(f.checker.available()) << what;
            EXPECT_EQ(f.checker.available()->version, c.feed["version"]);
            EXPECT_EQ(f.checker.status(), "Version " + c.feed["version"].get<std::string>() + " is available.");
        } else {
            EXPECT_FALSE(f.checker.available()) << what;
            EXPECT_EQ(f.checker.status(), "You're up to date (version " + c.running.version + ").") << what;
        }
    }
}

// The feed's minimum system is another system's version number: whatever it says,
// and whatever distribution runs here, it neither hides a newer release nor
// offers one that is not newer.
TEST(UpdateChecker, TheFeedsMinimumSystemNeverHidesAnUpdate) {
    struct Case {
        std::string minimum;
        std::string version;
        bool offered;
    };
    const Case cases[] = {
        {"13.0", "2.2", true},  // the feed's own system, above Debian 12
        {"14.0.0", "2.2", true},
        {"99.0", "2.2", true},
        {"12.1", "2.2", true},
        {"24.04", "2.2", true},
        {"", "2.2", true},
        {"not a version", "2.2", true},
        {"1.0", "2.1", false},  // met, but the release is not newer
        {"13.0", "2.0", false},
    };
    for (const auto& c : cases) {
        UpdateFixture f;
        json feed = release(c.version);
        feed["minimumSystemVersion"] = c.minimum;
        f.feed(feed);
        f.check(false);
        EXPECT_EQ(f.checker.available().has_value(), c.offered) << c.minimum << " for " << c.version;
        // The minimum is kept as the feed wrote it, even when it is empty or not a version.
        if (c.offered) EXPECT_EQ(f.checker.available()->minimumSystemVersion, c.minimum);
    }
}

TEST(UpdateChecker, AsksTheSitesFeedWithoutWaitingLong) {
    UpdateFixture f;
    f.feed(release("2.2"));
    f.check(true);
    const auto requests = f.http->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, site + "/mac/version.json");
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(15));
    // The feed is asked for without the user's credentials.
    EXPECT_FALSE(requests[0].header("Authorization"));
    // The fields are version, build, address, notes and minimum system; the feed gave neither a
    // build nor a minimum, so both stay empty.
    EXPECT_EQ(f.checker.available(), (Release{"2.2", std::nullopt, site + "/mac/kestrum-2.2", "Fixes.", std::nullopt}));
}

// A failed check keeps what the last good one found; only a check the user asked
// for says it failed.
TEST(UpdateChecker, FailuresAreQuietUnlessAskedFor) {
    // The replies that name a version use 9 or 9.0, so one taken by mistake would replace the 2.2
    // found before. The 404 carries a valid feed, which shows that the status alone refuses it. An
    // optional field of the wrong type, such as a build of "12" or 1.5, refuses the whole feed
    // instead of being dropped.
    const std::function<HttpResponse()> replies[] = {
        [] { return FakeHttpClient::reply(304, json::object()); },
        [] { return FakeHttpClient::reply(404, release("9.0")); },
        [] { return FakeHttpClient::text(200, "<html>not the feed</html>"); },
        [] { return FakeHttpClient::reply(200, json::array({release("9.0")})); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}}); },
        [] { return FakeHttpClient::reply(200, {{"url", site + "/mac/"}}); },
        [] { return FakeHttpClient::reply(200, {{"version", 9}, {"url", site + "/mac/"}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "  "}, {"url", site + "/mac/"}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}, {"url", "not an address"}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}, {"url", site}, {"build", "12"}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}, {"url", site}, {"build", 1.5}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}, {"url", site}, {"minimumSystemVersion", 12}}); },
        [] { return FakeHttpClient::reply(200, {{"version", "9.0"}, {"url", site}, {"notes", {"a"}}}); },
        []() -> HttpResponse { throw HttpError(HttpErrorCode::timedOut, "The request timed out."); },
    };
    for (bool userInitiated : {false, true}) {
        for (std::size_t i = 0; i < std::size(replies); ++i) {
            UpdateFixture f;
            // A good check comes first, so that there is a release and a status for the failure to
            // keep.
            f.feed(release("2.2"));
            f.check(false);
            ASSERT_TRUE(f.checker.available());
            f.answer = [&](const RecordedRequest&, std::stop_token) { return replies[i](); };
            int changes = 0;
            const auto heard = f.checker.subscribe([&] { ++changes; });
            f.check(userInitiated);
            EXPECT_EQ(f.checker.available()->version, "2.2") << i;
            EXPECT_FALSE(f.checker.checking());
            EXPECT_EQ(f.checker.status(), userInitiated ? UpdateChecker::failedText : "Version 2.2 is available.") << i;
            // One change for the start and one for the end is the least; a changed status may add
            // more.
            EXPECT_GE(changes, 2) << "checking went on and off";
        }
    }
}

TEST(UpdateChecker, OptionalFieldsMayBeNull) {
    // A null optional field counts as absent, and a key the decoder does not know, here size, is
    // ignored.
    const auto decoded = Release::decode(
        R"({"version": "3.0", "url": "https://drive.example.org/mac/", "build": null, "notes": null,
            "minimumSystemVersion": null, "size": 12})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (Release{"3.0", std::nullopt, "https://drive.example.org/mac/", std::nullopt, std::nullopt}));
    // A build written as 7.0 is a whole number and is accepted, unlike 1.5. The address is on
    // another site, which decoding does not mind; that is judged when the page is opened.
    EXPECT_EQ(Release::decode(R"({"version": "3.0", "url": "https://a.example/", "build": 7.0})")->build, 7);
}

TEST(UpdateChecker, OneCheckAtATime) {
    UpdateFixture f;
    f.feed(release("2.1"));
    f.check(true);
    EXPECT_EQ(f.checker.status(), upToDate);

    // The gate holds the worker inside its request, so the second call is sure to fall into a
    // running check. The future is shared because std::function needs a callable that can be
    // copied, which a plain std::future is not.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    f.answer = [opened](const RecordedRequest&, std::stop_token) {
        opened.wait();
        return FakeHttpClient::reply(200, release("2.2"));
    };
    f.checker.check(false);
    EXPECT_TRUE(f.checker.checking());
    f.checker.check(true);
    EXPECT_EQ(f.checker.status(), upToDate) << "the ignored check clears nothing";
    gate.set_value();
    f.checker.waitForWorker();
    f.main.drain();
    // One request came from the first check and one from the gated check; the ignored call sent
    // none.
    EXPECT_EQ(f.http->requests().size(), 2u);
    EXPECT_FALSE(f.checker.checking());
    EXPECT_EQ(f.checker.status(), "Version 2.2 is available.");

    // A user's check clears the last status while it runs.
    f.checker.check(true);
    // The gate is open by now and the worker may already have finished, but its outcome waits in
    // the executor, so the status is empty until the drain.
    EXPECT_EQ(f.checker.status(), std::nullopt);
    f.checker.waitForWorker();
    f.main.drain();
    EXPECT_EQ(f.http->requests().size(), 3u);
}

// Destroying the checker has to stop a request that would otherwise never end, and its late
// outcome must not reach the destroyed object.
TEST(UpdateChecker, ClosingDuringACheckCancelsIt) {
    ManualExecutor main;
    FakeWorkspace workspace;
    // Written on the worker thread and read on the test's thread, hence atomic.
    std::atomic<bool> cancelled = false;
    auto http = std::make_shared<FakeHttpClient>([&](const RecordedRequest&, std::stop_token stop) -> HttpResponse {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only a stop request ends this wait. Without one the test
        // would hang.
        wake.wait(lock, stop, [] { return false; });
        cancelled = true;
        throw transferCancelled();
    });
    {
        UpdateChecker checker(main, http, workspace, ServiceSite{site}, {"2.1", 40});
        // The loop after this call waits until the client has recorded the request, so the scope
        // ends during a check and not before its worker got that far.
        checker.check(true);
        while (http->requests().empty()) std::this_thread::yield();
    }
    // This holds only if the destructor both requests the stop and waits for the worker, which
    // still uses this test's locals.
    EXPECT_TRUE(cancelled);
    main.drain();  // the outcome posted for the gone checker does nothing
}

// The release's own page opens only when it lies on the service's site.
TEST(UpdateChecker, OpensOnlyPagesOfTheSite) {
    struct Case {
        std::string address;
        std::string url;
        bool opensIt;
    };
    const std::string local = "http://127.0.0.1:8421";
    const Case cases[] = {
        {site, site + "/mac/kestrum-3.0", true},
        {site, "https://DRIVE.example.org:8443/download", true},
        {site, "http://drive.example.org/mac/", false},
        {site, "https://downloads.example.net/kestrum.tar.gz", false},
        {site, "https://drive.example.org@evil.example/mac/", false},
        {site, "https://drive.example.org.evil.example/mac/", false},
        {site, "ftp://drive.example.org/mac/", false},
        {site, "javascript://drive.example.org/%0Aalert(1)", false},
        {local, local + "/mac/", true},
        {local, "http://127.0.0.1:9999/mac/", false},
        {local, "http://localhost:8421/mac/", false},
    };
    for (const auto& c : cases) {
        UpdateFixture f({"2.1", 40}, c.address);
        f.feed({{"version", "3.0"}, {"url", c.url}});
        f.check(false);
        // A release whose page lies elsewhere is still offered; only the page that opens is
        // different.
        ASSERT_TRUE(f.checker.available()) << c.url;
        f.checker.openDownload();
        // A refused address falls back to the /mac/ page of the configured site.
        EXPECT_EQ(f.workspace.opened, std::vector<std::string>{c.opensIt ? c.url : c.address + "/mac/"}) << c.url;
    }
    // No check has run here, so there is no release and the same /mac/ page opens.
    UpdateFixture f;
    f.checker.openDownload();
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{site + "/mac/"});
    // A desktop without a browser: the window says so.
    f.workspace.failure = WorkspaceError(WorkspaceErrorCode::cannotOpen, "Couldn't open the web browser: gone.");
    EXPECT_THROW(f.checker.openDownload(), WorkspaceError);
}

// The whole path with a real client: the service's own feed, then a newer release, then a broken
// feed, all through one checker so that each step starts from the state the last one left.
TEST(UpdateChecker, ReadsTheLocalServicesFeed) {
    testing::DevService service;
    ManualExecutor main;
    FakeWorkspace workspace;
    UpdateChecker checker(main, std::make_shared<CurlHttpClient>(), workspace, ServiceSite{service.url()},
                          {"1.0", 1});
    const auto check = [&] {
        checker.check(true);
        checker.waitForWorker();
        main.drain();
    };
    check();
    EXPECT_FALSE(checker.available()) << checker.status().value_or("");
    EXPECT_EQ(checker.status(), "You're up to date (version 1.0).");

    // 1.2 is above the running 1.0, so the version alone decides and the build is not needed.
    service.configure({{"versionFeed", {{"version", "1.2"}, {"build", 7}, {"url", service.url() + "/mac/1.2"}}}});
    check();
    ASSERT_TRUE(checker.available());
    EXPECT_EQ(checker.status(), "Version 1.2 is available.");
    // The page has the service's own host and port, so it opens as given instead of falling back.
    checker.openDownload();
    EXPECT_EQ(workspace.opened, std::vector<std::string>{service.url() + "/mac/1.2"});

    service.configure({{"versionFeed", "not a feed"}});
    check();
    EXPECT_EQ(checker.status(), UpdateChecker::failedText);
    // The release found in the step before is kept, although the status now reports the failure.
    EXPECT_TRUE(checker.available());
}

}  // namespace
}  // namespace kestrum
