/*
 * Exercises the credential store against a real Secret Service, then against a bus address where
 * nothing listens. The first test writes, replaces and deletes one item and cross-checks it with
 * secret-tool; it skips itself when there is no session bus or the keyring daemon does not get
 * ready. The second expects errors rather than empty results.
 */
#include "platform/secret_service_credential_store.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/keyring_daemon.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(SecretServiceCredentialStore, StoresReadsAndDeletesInARealKeyring) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "No session bus: run the suite under dbus-run-session to test the keyring.";
    }
    // Both variables must point into the temporary folder before the daemon is constructed. Locals
    // are destroyed in reverse order, so the daemon goes before its folder does.
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv dataEnv("XDG_DATA_HOME", (home / ".local/share").string());
    testing::KeyringDaemon daemon;
    if (!daemon.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";

    SecretServiceCredentialStore store(50ms);
    store.remove();

    EXPECT_EQ(store.read(), std::nullopt);
    store.write(" token with blanks \n");
    EXPECT_EQ(store.read(), " token with blanks \n");
    // The desktop's own tool sees the same item.
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader"}).output,
              " token with blanks \n");
    store.write("replaced");
    EXPECT_EQ(store.read(), "replaced");
    store.remove();
    EXPECT_EQ(store.read(), std::nullopt);
    // Removing an item that is already gone must not throw.
    store.remove();
}

TEST(SecretServiceCredentialStore, NoServiceIsAClearError) {
    TempDir home;
    // Nothing creates this socket, so connecting fails.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
    SecretServiceCredentialStore store(1ms);
    try {
        store.read();
        FAIL() << "expected an error without a Secret Service";
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.code(), CredentialErrorCode::unavailable);
        EXPECT_NE(error.description().find("keyring"), std::string::npos);
    }
    EXPECT_THROW(store.write("x"), CredentialError);
}

}  // namespace
}  // namespace kestrum
