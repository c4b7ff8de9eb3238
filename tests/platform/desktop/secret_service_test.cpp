#include "platform/desktop/secret_service_credential_store.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    EXPECT_THROW(store.write({"x", "https://drive.example.org", false}, {}), CredentialError);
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
    store.write({" token with blanks \n", "https://drive.example.org", false}, {});
    EXPECT_EQ(store.read(ask, {}), (StoredCredential{" token with blanks \n", "https://drive.example.org", false}));
    // The desktop's own tool sees the same item, and the server it names.
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader"}).output,
              " token with blanks \n");
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader", "server",
                                "https://drive.example.org"})
                  .output,
              " token with blanks \n");
    store.write({"replaced", "https://other.example.org", true}, {});
    EXPECT_EQ(store.read(ask, {}), (StoredCredential{"replaced", "https://other.example.org", true}));
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader", "passwordSignIn", "true"})
                  .output,
              "replaced");
    EXPECT_EQ(testing::runTool({"secret-tool", "lookup", "service", "com.kestrums.uploader", "server",
                                "https://drive.example.org"})
                  .status,
              1)
        << "one item: the other server's is gone";
    store.remove({});
    EXPECT_EQ(store.read(ask, {}), std::nullopt);
    store.remove({});
}

// Items written by earlier versions (without their server, or without saying how
// they were issued) read with what they hold, and a new sign-in replaces them
// rather than adding a second item.
TEST(SecretServiceCredentialStore, ItemsOfEarlierVersionsReadWithWhatTheyHold) {
    struct Case {
        const char* name;
        std::vector<std::string> attributes;
        StoredCredential read;
    };
    const Case cases[] = {
        {"without its server", {}, {"old-token", std::nullopt, std::nullopt}},
        {"without how it was issued", {"server", "https://drive.example.org"},
         {"old-token", "https://drive.example.org", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealKeyring keyring;
        ASSERT_TRUE(keyring.bus.ready());
        if (!keyring.daemon.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";

        std::vector<std::string> store = {"secret-tool", "store", "--label=Kestrum Uploader service credential",
                                          "service", "com.kestrums.uploader", "xdg:schema",
                                          "com.kestrums.uploader.Credential"};
        store.insert(store.end(), c.attributes.begin(), c.attributes.end());
        ASSERT_EQ(testing::runTool(store, "old-token").status, 0);
        SecretServiceCredentialStore credentials(50ms);
        EXPECT_EQ(credentials.read(CredentialStore::Unlock::ask, {}), c.read);
        credentials.write({"new-token", "https://drive.example.org", true}, {});
        EXPECT_EQ(credentials.read(CredentialStore::Unlock::ask, {}),
                  (StoredCredential{"new-token", "https://drive.example.org", true}));
        credentials.remove({});
        EXPECT_EQ(credentials.read(CredentialStore::Unlock::ask, {}), std::nullopt) << "no earlier item left";
    }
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
                EXPECT_EQ(store.read(unlock, {}), (StoredCredential{"the-token", "https://drive.example.org", std::nullopt}));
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
// read ends after the limit; and a stop ends the read at once. The keyring here
// never completes a prompt that the user does not answer, as one that queues its
// prompts may do. A prompt no longer waited for is left to the user: never
// dismissed, which brings gnome-keyring's daemon down.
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
            EXPECT_EQ(read, (StoredCredential{"the-token", "https://drive.example.org", std::nullopt}));
        }
        // One more call, answered after whatever the read sent before it.
        try {
            store.read(CredentialStore::Unlock::never, {});
        } catch (const CredentialError&) {
        }
        EXPECT_EQ(keyring.dismissed(), 0);
    }
}

// gnome-keyring's daemon with its own unlock prompt on a display (run inside
// tests/support/desktop/desktop_session.sh): however a read stops waiting for the
// prompt, by a stop or at its limit, the daemon that showed it still runs and
// answers. (It aborts when a client dismisses an unlock prompt it is showing.) The
// limit must pass while the prompt is up: a prompt slower than it to show is tried
// again with a longer one.
TEST(SecretServiceWithItsPrompter, TheKeyringOutlivesEveryEndOfAWait) {
    // Never on the caller's own display: only in the tests' desktop session.
    if (std::getenv("DISPLAY") == nullptr || std::getenv("KESTRUM_DESKTOP_LOG") == nullptr) {
        GTEST_SKIP() << "The keyring's prompt needs the tests' desktop session (desktop_session.sh).";
    }
    if (!std::filesystem::exists("/usr/libexec/gcr-prompter")) GTEST_SKIP() << "No gcr-prompter.";
    enum class End { stop, limit };
    for (const End end : {End::stop, End::limit}) {
        bool tried = false;
        for (auto limit = 6s; !tried && limit <= 48s; limit *= 2) {
            SCOPED_TRACE(end == End::stop ? "stopped" : "at the limit");
            RealKeyring keyring;
            ASSERT_TRUE(keyring.bus.ready());
            ASSERT_TRUE(keyring.daemon.ready());
            SecretServiceCredentialStore store(1ms, end == End::limit ? std::chrono::milliseconds(limit) : 10min);
            store.write({"the-token", "https://drive.example.org", true}, {});
            ASSERT_EQ(testing::runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                        "--object-path", "/org/freedesktop/secrets", "--method",
                                        "org.freedesktop.Secret.Service.Lock",
                                        "['/org/freedesktop/secrets/collection/login']"})
                          .status,
                      0);
            std::stop_source stop;
            std::atomic<bool> ended = false;
            std::optional<CredentialErrorCode> error;
            testing::BackgroundCall reading("a read through the keyring's prompt", [&] {
                try {
                    store.read(CredentialStore::Unlock::ask, stop.get_token());
                } catch (const CredentialError& thrown) {
                    error = thrown.code();
                }
                ended = true;
            });
            const bool shown = testing::waitForBusName("org.gnome.keyring.SystemPrompter", 60s);
            tried = shown && !ended;
            if (end == End::stop) stop.request_stop();
            reading.finish(2min);
            if (!tried) continue;
            EXPECT_EQ(error, end == End::stop ? CredentialErrorCode::unavailable : CredentialErrorCode::locked);
            EXPECT_TRUE(keyring.daemon.running()) << "the keyring's daemon ended";
            try {
                store.read(CredentialStore::Unlock::never, {});
                ADD_FAILURE() << "expected the keyring still locked";
            } catch (const CredentialError& thrown) {
                EXPECT_EQ(thrown.code(), CredentialErrorCode::locked) << thrown.description();
            }
            EXPECT_TRUE(keyring.daemon.running()) << "the keyring's daemon ended";
        }
        EXPECT_TRUE(tried) << "the prompt never showed before the read ended";
    }
}

}  // namespace
}  // namespace kestrum
