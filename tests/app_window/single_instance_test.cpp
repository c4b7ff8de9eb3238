#include "app/single_instance.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

// Suites run side by side on one session bus: each test asks for a name of its own.
QString uniqueName() {
    static std::atomic<int> next = 0;
    return QStringLiteral("com.kestrums.uploader.test%1x%2").arg(::getpid()).arg(++next);
}

// A second process's connection: its own unique name on the same bus.
QDBusConnection otherConnection(const QString& tag) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, tag);
}

bool hasBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr && QDBusConnection::sessionBus().isConnected(); }

// A later launch, claimed from another thread as another process would: its call
// blocks until the first answers, which this thread's event loop does.
SingleInstance::Claim claimFromAnotherThread(const QString& name, const std::filesystem::path& lock,
                                             const QStringList& arguments) {
    std::atomic<bool> done = false;
    SingleInstance::Claim claim = SingleInstance::Claim::first;
    std::thread later([&] {
        {
            const QString tag = name + QStringLiteral("-later");
            SingleInstance instance(otherConnection(tag), name, lock);
            claim = instance.claim(arguments);
        }
        QDBusConnection::disconnectFromBus(name + QStringLiteral("-later"));
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20'000));
    later.join();
    return claim;
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
    if (!hasBus()) GTEST_SKIP() << "No session bus: run the suite under dbus-run-session.";
    TempDir dir;
    const QString name = uniqueName();
    SingleInstance first(otherConnection(name), name, dir / "lock");
    QSignalSpy launched(&first, &SingleInstance::launched);
    ASSERT_EQ(first.claim({"kestrum-uploader"}), SingleInstance::Claim::first);
    EXPECT_TRUE(launched.isEmpty()) << "its own launch is not handed to itself";

    const QStringList reopen{"/usr/bin/kestrum-uploader", "two words", "--background"};
    EXPECT_EQ(claimFromAnotherThread(name, dir / "lock", reopen), SingleInstance::Claim::handedOver);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.at(0).at(0).toStringList(), reopen);
    QDBusConnection::disconnectFromBus(name);
}

// Another session of the same user (another bus) holds the lock in the container:
// the name is given back and this launch does not run.
TEST(SingleInstance, TheLockKeepsOutAnApplicationOfAnotherSession) {
    if (!hasBus()) GTEST_SKIP() << "No session bus: run the suite under dbus-run-session.";
    TempDir dir;
    const QString name = uniqueName();
    const auto elsewhere = FileLock::tryAcquire(dir / "lock");
    ASSERT_TRUE(elsewhere);
    {
        SingleInstance second(otherConnection(name), name, dir / "lock");
        EXPECT_EQ(second.claim({"kestrum-uploader"}), SingleInstance::Claim::runningElsewhere);
        EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value());
    }
    QDBusConnection::disconnectFromBus(name);
}

TEST(SingleInstance, WithoutASessionBusTheLockAloneDecides) {
    TempDir dir;
    const auto noBus = [&](const QString& tag) {
        return QDBusConnection::connectToBus("unix:path=" + QString::fromStdString((dir / "no-bus").string()), tag);
    };
    {
        SingleInstance first(noBus("none-1"), uniqueName(), dir / "lock");
        ASSERT_EQ(first.claim({"kestrum-uploader"}), SingleInstance::Claim::first);
        SingleInstance second(noBus("none-2"), uniqueName(), dir / "lock");
        EXPECT_EQ(second.claim({"kestrum-uploader"}), SingleInstance::Claim::runningElsewhere);
    }
    // Once the first has ended (or was killed) the lock is free again.
    SingleInstance next(noBus("none-3"), uniqueName(), dir / "lock");
    EXPECT_EQ(next.claim({"kestrum-uploader"}), SingleInstance::Claim::first);
    for (const char* tag : {"none-1", "none-2", "none-3"}) QDBusConnection::disconnectFromBus(tag);
}

}  // namespace
}  // namespace kestrum
