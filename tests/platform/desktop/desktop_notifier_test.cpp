/*
 * Posts notifications through DesktopNotifier to a fake service on a private bus and compares what
 * the service recorded with what was posted. Posting is followed by flush, and only then are the
 * recorded calls and failure messages read. The last test runs without a service, then without a
 * reachable bus, and expects failures to arrive through the handler while the same notifier keeps
 * accepting posts.
 */
#include "platform/desktop/desktop_notifier.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_notification_service.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

// Collects the notifier's failure messages. The handler locks the mutex so that it can be called
// from another thread; the tests read messages without the lock, which holds only because they
// flush first and post nothing more until they have read.
struct Failures {
    std::mutex mutex;
    std::vector<std::string> messages;

    // The returned handler keeps a pointer to this object, so a Failures must be declared before
    // the notifier that uses it and outlive it.
    DesktopNotifier::FailureHandler handler() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        };
    }
};

TEST(DesktopNotifier, ShowsTitleAndBodyAsTheApplication) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    testing::FakeNotificationService service;
    ASSERT_TRUE(service.ready());
    Failures failures;
    {
        DesktopNotifier notifier(failures.handler());
        notifier.post("Upload complete", "Uploaded 3 items to Holiday (12 MB \u2192 4 MB).");
        notifier.post("Upload paused", "Sign in to Kestrum Uploader to finish this upload.");
        notifier.flush();
    }
    EXPECT_TRUE(failures.messages.empty());
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["app_name"], "Kestrum Uploader");
    EXPECT_EQ(calls[0]["app_icon"], "kestrum-uploader");
    EXPECT_EQ(calls[0]["summary"], "Upload complete");
    EXPECT_EQ(calls[0]["body"], "Uploaded 3 items to Holiday (12 MB \u2192 4 MB).");
    EXPECT_EQ(calls[0]["hints"]["desktop-entry"], "kestrum-uploader");
    EXPECT_EQ(calls[1]["summary"], "Upload paused");
}

// Bodies are plain text: a service that announces "body-markup" reads them as
// markup, so they go escaped; to one that does not, as written. Titles never are.
TEST(DesktopNotifier, BodiesShowAsWrittenWhateverTheServiceReads) {
    const std::string body = "Uploaded 2 items to Photos & Videos <\"best\" o'clock>.";
    struct Case {
        std::vector<std::string> capabilities;
        std::string sent;
    };
    // The same body is sent under each capability list. Only the first list has "body-markup", so
    // only there does & become &amp;, < become &lt; and each quote its entity; with "body" alone,
    // or with no capabilities, the text must arrive unchanged.
    const Case cases[] = {
        {{"body", "body-markup", "actions"},
         "Uploaded 2 items to Photos &amp; Videos &lt;&quot;best&quot; o&apos;clock&gt;."},
        {{"body"}, body},
        {{}, body},
    };
    for (const auto& c : cases) {
        testing::PrivateBus bus;
        ASSERT_TRUE(bus.ready());
        testing::FakeNotificationService service(c.capabilities);
        ASSERT_TRUE(service.ready());
        Failures failures;
        {
            DesktopNotifier notifier(failures.handler());
            notifier.post("Photos & Videos", body);
            notifier.flush();
        }
        EXPECT_TRUE(failures.messages.empty());
        const auto calls = service.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The capability count printed on failure tells the cases apart: 3, 1 or 0.
        EXPECT_EQ(calls[0]["body"], c.sent) << c.capabilities.size();
        // The title holds an & too and must arrive unescaped even in the markup case.
        EXPECT_EQ(calls[0]["summary"], "Photos & Videos");
    }
}

// No notification service, or no bus at all: reported, and the next post still goes.
TEST(DesktopNotifier, WithoutAServiceItReportsAndGoesOn) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    testing::TempDir dir;
    Failures failures;
    DesktopNotifier notifier(failures.handler());
    notifier.post("One", "first");
    notifier.post("Two", "second");
    notifier.flush();
    // Two failed posts give two messages, so the first failure neither stops the second post nor
    // hides its report.
    ASSERT_EQ(failures.messages.size(), 2u);
    EXPECT_NE(failures.messages[0].find("\"One\""), std::string::npos) << failures.messages[0];

    // The address changes while the notifier is still alive, so the third post meets a missing bus
    // rather than a missing service. Its report is the third message, index 2, and must name the
    // bus as the cause.
    testing::ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    notifier.post("Three", "third");
    notifier.flush();
    ASSERT_EQ(failures.messages.size(), 3u);
    EXPECT_NE(failures.messages[2].find("No session bus"), std::string::npos) << failures.messages[2];
}

}  // namespace
}  // namespace kestrum
