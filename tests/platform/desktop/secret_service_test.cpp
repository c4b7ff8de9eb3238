#include "platform/desktop/secret_service_credential_store.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/background_call.h"
#include "support/fake_secret_service.h"
#include "support/keyring_daemon.h"
#include "support/private_bus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// First: the process's connection to the keyring is made here, on no bus.
TEST(SecretServiceCredentialStore, NoServiceIsAClearError) {
    TempDir home;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
    SecretServiceCredentialStore store(1ms);
    try {
        store.read(CredentialStore::Unlock::ask, {});
        FAIL() << "expected an error without a Secret Service";
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.code(), CredentialErrorCode::unavailable);
        EXPECT_NE(error.description().find("keyring"), std::string::npos);
    }
    EXPECT_THROW(store.write("x", "https://drive.example.org", {}), CredentialError);
}

// A real keyring daemon on a bus of its own, so that keyrings of tests that run at
// once never meet, with a home folder of its own.
struct RealKeyring {
    testing::PrivateBus bus;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv dataEnv{"XDG_DATA_HOME", (home / ".local/share").string()};
    testing::KeyringDaemon daemon;
};

TEST(SecretServiceCredentialStore, StoresReadsAndDeletesInARealKeyring) {
    RealKeyring keyring;
    ASSERT_TRUE(keyring.bus.ready());
    if (!keyring.daemon.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";

    SecretServiceCredentialStore store(50ms);
    const auto ask = CredentialStore::Unlock::ask;
    store.remove({});

    EXPECT_EQ(store.read(ask, {}), std::nullopt);
    store.write(" token with blanks \n", "https://drive.example.org", {});
    EXPECT_EQ(store.read(ask, {}), (StoredCredential{" token with blanks \n", "https://drive.example.org"}));
    // The desktop's own tool sees the same item, and the server it names.
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader"}).output,
              " token with blanks \n");
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader", "server",
                                "https://drive.example.org"})
                  .output,
              " token with blanks \n");
    store.write("replaced", "https://other.example.org", {});
    EXPECT_EQ(store.read(ask, {}), (StoredCredential{"replaced", "https://other.example.org"}));
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader", "server",
                                "https://drive.example.org"})
                  .status,
              1)
        << "one item: the other server's is gone";
    store.remove({});
    EXPECT_EQ(store.read(ask, {}), std::nullopt);
    store.remove({});
}

// An item written before items named their server reads with no server, and a
// new sign-in replaces it rather than adding a second item.
TEST(SecretServiceCredentialStore, AnItemOfAnEarlierVersionReadsWithoutServer) {
    RealKeyring keyring;
    ASSERT_TRUE(keyring.bus.ready());
    if (!keyring.daemon.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";

    ASSERT_EQ(testing::runTool({"secret-tool", "store", "--label=Kestrum Uploader service credential", "service",
                                "com.kestrums.uploader", "xdg:schema", "com.kestrums.uploader.Credential"},
                               "old-token")
                  .status,
              0);
    SecretServiceCredentialStore store(50ms);
    EXPECT_EQ(store.read(CredentialStore::Unlock::ask, {}), (StoredCredential{"old-token", std::nullopt}));
    store.write("new-token", "https://drive.example.org", {});
    EXPECT_EQ(store.read(CredentialStore::Unlock::ask, {}), (StoredCredential{"new-token", "https://drive.example.org"}));
    store.remove({});
    EXPECT_EQ(store.read(CredentialStore::Unlock::ask, {}), std::nullopt) << "no item of the earlier version left";
}

// A locked keyring (its unlock prompt dismissed) is told apart from one that holds
// no credential; asked never to prompt, it does not ask to be unlocked at all.
TEST(SecretServiceCredentialStore, ALockedKeyringIsNotAMissingCredential) {
    const nlohmann::json item = {
        {"attributes",
         {{"service", "com.kestrums.uploader"}, {"server", "https://drive.example.org"},
          {"xdg:schema", "com.kestrums.uploader.Credential"}}},
        {"secret", "the-token"}};
    for (const bool locked : {true, false}) {
        testing::PrivateBus bus;
        ASSERT_TRUE(bus.ready());
        testing::FakeSecretService keyring({locked, std::nullopt, nlohmann::json::array({item})});
        ASSERT_TRUE(keyring.ready());
        SecretServiceCredentialStore store(1ms);
        for (const auto unlock : {CredentialStore::Unlock::ask, CredentialStore::Unlock::never}) {
            if (!locked) {
                EXPECT_EQ(store.read(unlock, {}), (StoredCredential{"the-token", "https://drive.example.org"}));
                continue;
            }
            try {
                store.read(unlock, {});
                ADD_FAILURE() << "expected the keyring's lock";
            } catch (const CredentialError& error) {
                EXPECT_EQ(error.code(), CredentialErrorCode::locked);
            }
        }
    }
}

// However the unlock prompt goes, the read ends: dismissed, the item stays locked;
// unlocked meanwhile in another program, the credential is read; unanswered, the
// prompt is dismissed after the limit; and a stop ends the read at once. The
// keyring here never completes a prompt that is not dismissed by the user, not even
// when the caller dismisses it, as one that queues its prompts may do.
TEST(SecretServiceCredentialStore, AnUnlockPromptAlwaysEnds) {
    using Prompt = testing::FakeSecretService::Prompt;
    enum class Then { wait, unlockElsewhere, stop };
    struct Case {
        const char* name;
        Prompt prompt;
        Then then;
        std::chrono::milliseconds limit;
        std::optional<CredentialErrorCode> error;  // none: the credential is read
    };
    const Case cases[] = {
        {"dismissed", Prompt::dismissed, Then::wait, 10min, CredentialErrorCode::locked},
        {"unlocked elsewhere", Prompt::silent, Then::unlockElsewhere, 10min, std::nullopt},
        {"unanswered", Prompt::silent, Then::wait, 50ms, CredentialErrorCode::locked},
        {"stopped", Prompt::silent, Then::stop, 10min, CredentialErrorCode::unavailable},
    };
    const nlohmann::json item = {
        {"attributes",
         {{"service", "com.kestrums.uploader"}, {"server", "https://drive.example.org"},
          {"xdg:schema", "com.kestrums.uploader.Credential"}}},
        {"secret", "the-token"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PrivateBus bus;
        ASSERT_TRUE(bus.ready());
        testing::FakeSecretService keyring({true, std::nullopt, nlohmann::json::array({item}), c.prompt});
        ASSERT_TRUE(keyring.ready());
        SecretServiceCredentialStore store(1ms, c.limit);
        std::stop_source stop;
        std::optional<StoredCredential> read;
        std::optional<CredentialErrorCode> error;
        testing::BackgroundCall reading(std::string("a read through a prompt ") + c.name, [&] {
            try {
                read = store.read(CredentialStore::Unlock::ask, stop.get_token());
            } catch (const CredentialError& thrown) {
                error = thrown.code();
            }
        });
        ASSERT_TRUE(keyring.waitUntilPrompted());
        if (c.then == Then::unlockElsewhere) keyring.unlock();
        if (c.then == Then::stop) stop.request_stop();
        reading.finish();
        EXPECT_EQ(error, c.error);
        if (!c.error) {
            EXPECT_EQ(read, (StoredCredential{"the-token", "https://drive.example.org"}));
        }
        // A prompt still up when the read ended goes with it.
        if (c.prompt == Prompt::silent) {
            EXPECT_TRUE(keyring.waitUntilDismissed());
        } else {
            EXPECT_EQ(keyring.dismissed(), 0);
        }
    }
}

}  // namespace
}  // namespace kestrum
