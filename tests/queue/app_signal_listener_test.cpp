/*
 * Checks the path of a signal from the session bus to a handler run on the main executor, and what
 * happens when there is no bus. Signals are sent both by an outside tool and by QueueStore, and
 * handlers run only when the test steps the ManualExecutor, which lets it swap a handler between
 * two deliveries.
 */
#include "queue/app_signal_listener.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "queue/queue_store.h"
#include "support/private_bus.h"
#include "support/queue_home.h"
#include "support/run_tool.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::waitForPosts;

// The inner quotes make the argument a string literal for gdbus. A failed ASSERT here ends only
// this helper, not the calling test.
void emit(const char* name) {
    ASSERT_EQ(testing::runTool({"gdbus", "emit", "--session", "--object-path", "/com/kestrums/uploader", "--signal",
                                "com.kestrums.uploader.Notify", std::string("'") + name + "'"})
                  .status,
              0);
}

// Each queue-changed signal runs the handler stored at the moment it runs.
TEST(AppSignalListener, SignalsRunTheirHandlersOnTheMainExecutor) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    testing::QueueHome home;
    ManualExecutor main;
    int queueChanged = 0;
    int replaced = 0;
    int retries = 0;
    QueueStore::setQueueChangedHandler([&] { ++queueChanged; });
    AppSignalListener listener(main, {{AppSignalListener::retryTrash, [&] { ++retries; }}});
    ASSERT_TRUE(listener.listening());

    emit(AppSignalListener::queueChanged);
    QueueStore::postQueueChanged();
    emit(AppSignalListener::retryTrash);
    emit(AppSignalListener::checkFolderAccess);  // no handler given: nothing runs
    // Four signals were sent and four posts are awaited, so the one without a handler counts too.
    ASSERT_TRUE(waitForPosts(main, 4));
    main.runOne();
    // The second queue-changed is already posted, yet it must reach this new handler, giving one
    // call to each.
    QueueStore::setQueueChangedHandler([&] { ++replaced; });
    main.drain();
    EXPECT_EQ(queueChanged, 1);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(retries, 1);
    // The handler is static and captures locals by reference, so it must be cleared before they
    // go.
    QueueStore::setQueueChangedHandler(nullptr);
}

TEST(AppSignalListener, WithoutABusTheProgramGoesOn) {
    testing::QueueHome home;
    // Nothing listens at this path, so connecting fails.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.outside() / "no-bus").string());
    ManualExecutor main;
    AppSignalListener listener(main);
    EXPECT_FALSE(listener.listening());
    QueueStore::postQueueChanged();
    const auto log = home.logText();
    EXPECT_NE(log.find("signals: not listening: No session bus"), std::string::npos) << log;
    EXPECT_NE(log.find("queue-changed not sent: No session bus"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrum
