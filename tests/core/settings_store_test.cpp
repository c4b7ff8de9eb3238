/*
 * Checks how the settings file and the keyring work together: which server a credential belongs
 * to, what is moved, cached or cleared, and what happens when either place cannot be read or
 * written. Most tests put raw JSON in a temporary file or an item in a fake keyring, call the
 * store, and then inspect both places or the client it returns. File permissions are tested in a
 * child process under an ordinary user, since root is not held back by them.
 */
#include "core/settings_store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/diagnostics_log.h"
#include "support/fake_credential_store.h"
#include "support/child_processes.h"
#include "support/fake_http_client.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::FakeCredentialStore;
using testing::FakeHttpClient;
using testing::TempDir;

// The order of the members matters: the store is built from the directory and the keyring, so both
// must be declared before it. It is also destroyed first, while the directory still exists.
struct StoreFixture {
    TempDir dir;
    std::shared_ptr<FakeCredentialStore> keyring = std::make_shared<FakeCredentialStore>();
    SettingsStore store{SettingsFile(dir / "settings.json"), keyring};

    // Writes beneath the store, not through it. Some tests seed again after the store has read a
    // value, so they also require it to see the current file and not an earlier copy.
    void seed(const std::string& json) { testing::writeFile(dir / "settings.json", json); }
    std::string fileText() { return testing::readFile(dir / "settings.json"); }
};

TEST(SettingsStore, ServerUrlFallsBackToTheDefault) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"", defaultServerURL()},
        {R"({"serverURL": "   "})", defaultServerURL()},
        {R"({"serverURL": 17})", defaultServerURL()},
        {R"({"serverURL": "drive.example.org/x"})", "https://drive.example.org"},
        {R"({"serverURL": "http://127.0.0.1:8080"})", "http://127.0.0.1:8080"},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.seed(c.stored);
        EXPECT_EQ(f.store.serverURL(), c.expected) << c.stored;
    }
}

TEST(SettingsStore, CredentialIsTrimmedAndBlankIsNone) {
    StoreFixture f;
    f.store.setCredential("  key-123\n", defaultServerURL());
    // The keyring holds the text exactly as given; trimming happens when it is read.
    EXPECT_EQ(f.keyring->stored(), "  key-123\n");
    EXPECT_EQ(f.store.credential(), "key-123");
    // A blank credential removes the item that was there, so the keyring never offers spaces as a
    // key.
    f.store.setCredential("   ", defaultServerURL());
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
    EXPECT_EQ(f.store.credential(), std::nullopt);
}

TEST(SettingsStore, LeftOverApiKeyMovesToTheKeyringOnce) {
    StoreFixture f;
    f.seed(R"({"apiKey": "moved-key", "accountName": "Ann"})");
    // Reading the credential is what triggers the move; there is no separate migration call. The
    // file names no server, so the item gets the default one.
    EXPECT_EQ(f.store.credential(), "moved-key");
    EXPECT_EQ(f.keyring->item(), (StoredCredential{"moved-key", defaultServerURL(), false}))
        << "kept with its server, as an API key";
    EXPECT_FALSE(f.store.text(SettingsKey::apiKey));
    // Only the key is taken out of the file; its neighbours must survive the rewrite.
    EXPECT_EQ(f.store.text(SettingsKey::accountName), "Ann");
    EXPECT_EQ(f.store.credential(), "moved-key");
    // The second read found the item in the keyring. A count of 2 would mean the move had run
    // again.
    EXPECT_EQ(f.keyring->writes(), 1);
}

// The key leaves the file only once the keyring confirmed it, and it is never
// copied anywhere else in clear text.
TEST(SettingsStore, ApiKeyStaysWhenTheKeyringCannotTakeIt) {
    // Two different failures: no keyring at all, and one that is there but refuses to store.
    // Callers can tell them apart by the code.
    for (bool unavailable : {true, false}) {
        StoreFixture f;
        f.seed(R"({"apiKey": "secret-key"})");
        if (unavailable) f.keyring->setUnavailable(true);
        else f.keyring->setRefuseWrites(true);
        try {
            f.store.credential();
            // Reached only if nothing was thrown, which would otherwise let the test pass without
            // checking the code.
            ADD_FAILURE() << "expected a keyring error";
        } catch (const CredentialError& error) {
            EXPECT_EQ(error.code(), unavailable ? CredentialErrorCode::unavailable : CredentialErrorCode::failed);
        }
        // The file now holds the sole copy. Removing the key before the keyring had accepted it
        // would lose it here.
        EXPECT_EQ(f.store.text(SettingsKey::apiKey), "secret-key");
        EXPECT_EQ(f.keyring->stored(), std::nullopt);
        // A new credential has no fallback either: the call fails and leaves nothing of it in the
        // file.
        EXPECT_THROW(f.store.setCredential("other", defaultServerURL()), CredentialError);
        EXPECT_EQ(f.fileText().find("other"), std::string::npos);
    }
}

// A credential goes only to the server it was issued for. Settings that cannot be
// read (garbage, a folder), or that name another server, mean "sign in again",
// never the default address; an item of an earlier version, which names no
// server, pairs only with an address read from the settings.
TEST(SettingsStore, TheCredentialPairsOnlyWithItsOwnServer) {
    struct Case {
        std::string name;
        std::optional<std::string> settings;  // none: a folder where the file goes
        std::optional<std::string> itemServer;  // none: an item of an earlier version
        std::optional<std::string> client;  // the client's server; none: no client
    };
    const std::string other = "https://other.example.org";
    // With no settings file the address is the default, and that pairs with an item naming the
    // default but not with one naming no server. Compare "the default, named" with "old item, no
    // file": the same settings, opposite results. In the first row the stored address loses its
    // path before it is compared.
    const Case cases[] = {
        {"its own server", R"({"serverURL": "https://other.example.org/drive"})", other, other},
        {"the default, named", "", defaultServerURL(), defaultServerURL()},
        {"garbage", "{not json", other, std::nullopt},
        {"garbage, default item", "{not json", defaultServerURL(), std::nullopt},
        {"a folder", std::nullopt, other, std::nullopt},
        {"a folder, default item", std::nullopt, defaultServerURL(), std::nullopt},
        {"another server", R"({"serverURL": "https://drive.example.net"})", other, std::nullopt},
        {"no address, another item", "{}", other, std::nullopt},
        {"old item, stored address", R"({"serverURL": "https://other.example.org"})", std::nullopt, other},
        {"old item, no address", "{}", std::nullopt, std::nullopt},
        {"old item, no file", "", std::nullopt, std::nullopt},
        {"old item, garbage", "[1, 2", std::nullopt, std::nullopt},
        {"old item, a folder", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        // Three states of the file: a folder in its place, no file for an empty text, and
        // otherwise the given content. Seeding the empty text would create an empty file instead.
        if (!c.settings) std::filesystem::create_directory(f.dir / "settings.json");
        else if (!c.settings->empty()) f.seed(*c.settings);
        if (c.itemServer) f.keyring->write("the-token", *c.itemServer);
        else f.keyring->write("the-token");
        const auto client = f.store.client(std::make_shared<FakeHttpClient>());
        EXPECT_EQ(client.has_value(), c.client.has_value()) << c.name;
        // Both are tested before they are dereferenced; a mismatch has already been reported by
        // the line above.
        if (client && c.client) EXPECT_EQ(client->baseURL, *c.client) << c.name;
        // The plain read follows the same rule as the client, so an item that pairs with no server
        // is not handed out this way either.
        EXPECT_EQ(f.store.credential().has_value(), c.client.has_value()) << c.name;
    }
}

// Signing out revokes a password sign-in's token on the server it was issued for,
// as the keyring item records both, whatever the settings hold now; an item of an
// earlier version falls back on the settings for what it does not record, and is
// revoked nowhere when that cannot be known. The token is deleted in every case.
TEST(SettingsStore, SignOutRevokesAsTheItemRecords) {
    struct Case {
        std::string name;
        std::string settings;
        StoredCredential item;
        std::optional<std::string> revokedOn;  // none: not revoked
    };
    const std::string issuer = "https://other.example.org";
    const std::string elsewhere = R"({"serverURL": "https://drive.example.net", "signedInWithPassword": true})";
    // Two facts are needed, the server and whether it was a password sign-in. Each comes from the
    // item if recorded there, and otherwise from readable settings; if either stays unknown,
    // nothing is revoked. In "item without its kind, unreadable settings" the server is known but
    // the kind is not. In "old item, no address" the kind is known but the server is not, and the
    // default is not assumed.
    const Case cases[] = {
        {"the settings name another server", elsewhere, {"token-1", issuer, true}, issuer},
        {"the settings name it", R"({"serverURL": "https://other.example.org/", "signedInWithPassword": true})",
         {"token-1", issuer, true}, issuer},
        {"an API key", R"({"serverURL": "https://drive.example.net", "signedInWithPassword": false})",
         {"token-1", issuer, false}, std::nullopt},
        {"an API key, the settings say password", elsewhere, {"token-1", issuer, false}, std::nullopt},
        {"unreadable settings", "{not json", {"token-1", issuer, true}, issuer},
        {"unreadable settings, an API key", "{not json", {"token-1", issuer, false}, std::nullopt},
        {"a server of another type", R"({"serverURL": 42, "signedInWithPassword": false})",
         {"token-1", issuer, true}, issuer},
        {"item without its kind", elsewhere, {"token-1", issuer, std::nullopt}, issuer},
        {"item without its kind, an API key", R"({"signedInWithPassword": false})",
         {"token-1", issuer, std::nullopt}, std::nullopt},
        {"item without its kind, unreadable settings", "{not json", {"token-1", issuer, std::nullopt}, std::nullopt},
        {"old item, stored address", elsewhere, {"token-1", std::nullopt, std::nullopt}, "https://drive.example.net"},
        {"old item, no address", R"({"signedInWithPassword": true})", {"token-1", std::nullopt, std::nullopt},
         std::nullopt},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.seed(c.settings);
        f.keyring->write(c.item, {});
        std::vector<std::string> revokedOn;
        // Stands in for the network call and notes where each token would be revoked.
        f.store.setTokenRevoker([&](const std::string& server, const std::string& token, std::stop_token) {
            EXPECT_EQ(token, "token-1") << c.name;
            revokedOn.push_back(server);
        });
        f.store.signOut();
        // Comparing the whole list also catches a token revoked twice, or on a second server as
        // well.
        EXPECT_EQ(revokedOn, c.revokedOn ? std::vector<std::string>{*c.revokedOn} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(f.keyring->stored(), std::nullopt) << c.name;
    }
}

// A sign-in records how the credential was issued in the keyring item, so sign-out
// knows it without the settings.
TEST(SettingsStore, TheItemRecordsHowTheCredentialWasIssued) {
    StoreFixture f;
    f.store.setCredential("token-1", "https://s.example", {}, CredentialOrigin::passwordSignIn);
    EXPECT_EQ(f.keyring->item(), (StoredCredential{"token-1", "https://s.example", true}));
    // Without an origin argument the credential counts as an API key. The new item replaces the
    // whole old one, so the password mark of "token-1" does not carry over.
    f.store.setCredential("key-1", "https://s.example");
    EXPECT_EQ(f.keyring->item(), (StoredCredential{"key-1", "https://s.example", false}));
}

// A "serverURL" that is not a text names some server, not the default one: nothing
// is paired with the default or looked up there, as with settings that cannot be read.
TEST(SettingsStore, AServerOfAnotherTypeNamesNoServer) {
    for (const std::string settings : {R"({"serverURL": 42})", R"({"serverURL": {"host": "a"}})",
                                       R"({"serverURL": null})"}) {
        StoreFixture f;
        f.seed(settings);
        // The item names the default server on purpose: if the bad value were taken for the
        // default, the two would match and a client would appear.
        f.keyring->write("the-token", defaultServerURL());
        EXPECT_EQ(f.store.readableServerURL(), std::nullopt) << settings;
        EXPECT_EQ(f.store.client(std::make_shared<FakeHttpClient>()).has_value(), false) << settings;
        // serverURL still answers with the default here, so it cannot tell a missing address from
        // an unusable one. Code that decides where a credential may go needs readableServerURL.
        EXPECT_EQ(f.store.serverURL(), defaultServerURL()) << settings;
    }
}

// As the ordinary user, with the settings at "path" naming "server" and not
// writable ("readable" or not at all), and a keyring item issued by that server.
const testing::ChildBody readOnlySettingsStore("SettingsStore.readOnly", [](const nlohmann::json& given) {
    const std::filesystem::path path = given.at("path").get<std::string>();
    const auto server = given.at("server").get<std::string>();
    const auto keyring = std::make_shared<FakeCredentialStore>();
    keyring->write({"the-token", server, true}, {});
    // The path is derived from the environment the parent set. If it differed, the checks below
    // would be looking at some other file.
    testing::check(sharedSettingsPath() == path, "the shared file, not one of this program's own");
    const SettingsStore store(SettingsFile(sharedSettingsPath()), keyring);
    const auto readable = store.readableServerURL();
    // With unreadable settings there is no server to build a client for, so the remaining checks
    // do not apply.
    if (!given.at("readable").get<bool>()) {
        testing::check(!readable, "unreadable settings name no server");
        // The item records its server, yet that alone is not enough: the settings must be readable
        // and agree.
        testing::check(!store.pairedCredential(), "nor a credential to send");
        return;
    }
    const auto client = store.client(std::make_shared<FakeHttpClient>());
    testing::check(client && client->baseURL == server, "the credential goes to its own server");
    testing::check(readable == server, "the server the settings name");
    // The throwing setter is used because the refusal itself is under test, and its message must
    // contain the full path.
    try {
        store.setTextOrThrow(SettingsKey::accountName, "Ann");
        testing::check(false, "a change of read-only settings passed");
    } catch (const SettingsError& error) {
        testing::check(error.description().find(path.string()) != std::string::npos, "the error names the file");
    }
});

// As an ordinary user whose settings cannot be written (the file or its folder
// read-only), the shared settings are still the ones read: the credential goes to
// the server they name, and a change is an error that names the file. Settings
// that cannot be read at all name no server.
TEST(SettingsStore, ReadOnlySettingsNameTheirServer) {
    struct Case {
        const char* name;
        unsigned fileMode;
        unsigned folderMode;
        bool readable;
    };
    // The second row is the subtle one: the file's own mode allows writing, but nothing can be
    // created or renamed in its folder, and the change is expected to fail all the same. The last
    // row takes away reading too.
    const Case cases[] = {
        {"a read-only file", 0444, 0700, true},
        {"a read-only folder", 0600, 0555, true},
        {"an unreadable file", 0000, 0700, false},
    };
    const std::string server = "http://127.0.0.1:8080";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir config;
        // Set before the child starts, since this is how the child finds the folder created below.
        testing::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
        const auto folder = config / "kestrum-uploader";
        const auto path = folder / "settings.json";
        std::filesystem::create_directory(folder);
        testing::writeFile(path, R"({"serverURL": ")" + server + R"(", "signedInWithPassword": true})");
        // The file is already written at this point, and the folder gets its final mode last, once
        // nothing more has to be set up inside it.
        testing::giveToOrdinaryUser(config.path(), 0700);
        testing::giveToOrdinaryUser(path, c.fileMode);
        testing::giveToOrdinaryUser(folder, c.folderMode);
        const bool passed = testing::runAsOrdinaryUser(
            readOnlySettingsStore, {{"path", path}, {"server", server}, {"readable", c.readable}});
        EXPECT_TRUE(passed);
        // Access is given back so that the file can be read below and the directory removed
        // afterwards. The folder comes first because the file is reached through it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The refused change must leave no trace: the seeded file has no account name, so the
        // default comes back.
        EXPECT_EQ(SettingsFile(path).read().value("accountName", ""), "");
    }
}

// A locked keyring is told apart from no credential; asking whether it is locked
// never prompts.
TEST(SettingsStore, ALockedKeyringIsNotSignedOut) {
    StoreFixture f;
    // Stored before the lock is set, so there is a credential to be found and "locked" is the only
    // reason for not returning it.
    f.store.setCredential("token-1", defaultServerURL());
    f.keyring->setLocked(true);
    try {
        f.store.client();
        ADD_FAILURE() << "expected the keyring's lock";
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.code(), CredentialErrorCode::locked);
    }
    // Asking for a client tried to unlock the keyring once. The count must still be 1 after
    // keyringLocked, which only looks.
    EXPECT_EQ(f.keyring->unlocks(), 1);
    EXPECT_TRUE(f.store.keyringLocked());
    EXPECT_EQ(f.keyring->unlocks(), 1);
    f.keyring->setLocked(false);
    EXPECT_FALSE(f.store.keyringLocked());
    // The lock hid the credential without removing it.
    EXPECT_EQ(f.store.credential(), "token-1");
}

TEST(SettingsStore, ConversionAndBackendFallBack) {
    StoreFixture f;
    EXPECT_EQ(f.store.conversion(), ConversionSettings{});
    EXPECT_FALSE(f.store.storedConversion().present);
    // Both values are JSON kept as text inside JSON, hence the escaped quotes. A conversion that
    // cannot be decoded gives the defaults but is reported as present, which sets it apart from
    // one never stored.
    f.seed(R"({"conversion": "not json", "uploadBackend": "{\"id\":\"b\",\"driver\":\"s3\"}"})");
    EXPECT_EQ(f.store.conversion(), ConversionSettings{});
    EXPECT_TRUE(f.store.storedConversion().present);
    EXPECT_FALSE(f.store.storedConversion().decoded);
    EXPECT_EQ(f.store.uploadBackend(), std::nullopt);
    // A conversion that names one option keeps the defaults for the rest. The backend is an object
    // here instead of text, and is not accepted in that form.
    f.seed(R"({"conversion": "{\"removeLocation\": true}", "uploadBackend": {"id":"b"}})");
    ConversionSettings expected;
    expected.removeLocation = true;
    EXPECT_EQ(f.store.conversion(), expected);
    EXPECT_EQ(f.store.storedConversion().decoded, expected);
    EXPECT_EQ(f.store.uploadBackend(), std::nullopt);

    ConversionSettings chosen;
    chosen.image = {ImageFormat::heic, QualityLevel::medium, 2048, 0.85};
    f.store.setConversion(chosen);
    // The server is passed along because the cached backend is read back only for that same
    // address, here the default.
    f.store.setUploadBackend({"b1", "s3", true}, f.store.serverURL());
    EXPECT_EQ(f.store.conversion(), chosen);
    EXPECT_EQ(f.store.uploadBackend(), (UploadBackend{"b1", "s3", true}));
}

TEST(SettingsStore, CachedBackendBelongsToItsServer) {
    StoreFixture f;
    f.store.setText(SettingsKey::serverURL, "https://one.example");
    // The address is stored with the backend, as an addition that a plain decode of the text
    // ignores.
    f.store.setUploadBackend({"b1", "s3", true}, "https://one.example");
    EXPECT_EQ(f.store.uploadBackend(), (UploadBackend{"b1", "s3", true}));
    // A reader that knows only the three keys still reads the stored value.
    EXPECT_EQ(UploadBackend::decode(*f.store.text(SettingsKey::uploadBackend)), (UploadBackend{"b1", "s3", true}));

    // Another server (a stored address is compared in its normal form).
    f.store.setText(SettingsKey::serverURL, "two.example");
    EXPECT_EQ(f.store.uploadBackend(), std::nullopt);
    f.store.setText(SettingsKey::serverURL, " https://one.example/drive ");
    EXPECT_EQ(f.store.uploadBackend(), (UploadBackend{"b1", "s3", true}));

    // A backend cached without its server, by an older version, is read again.
    f.seed(R"({"serverURL": "https://one.example",
               "uploadBackend": "{\"id\":\"b1\",\"driver\":\"s3\",\"directUpload\":true}"})");
    // The address matches and all three keys are there, but nothing says which server the entry
    // came from, so it is not used.
    EXPECT_EQ(f.store.uploadBackend(), std::nullopt);
}

TEST(SettingsStore, DefaultBackendIdentifierIsASetting) {
    StoreFixture f;
    EXPECT_EQ(f.store.defaultUploadBackend(), (UploadBackend{"kestrum-s3", "s3", true}));
    // Only the identifier can be set, and it is trimmed; the driver and the direct upload flag
    // stay as they are. A blank value below counts as not set.
    f.store.setText(SettingsKey::defaultUploadBackendID, " other-id ");
    EXPECT_EQ(f.store.defaultUploadBackend(), (UploadBackend{"other-id", "s3", true}));
    f.store.setText(SettingsKey::defaultUploadBackendID, "  ");
    EXPECT_EQ(f.store.defaultUploadBackend(), (UploadBackend{"kestrum-s3", "s3", true}));
}

TEST(SettingsStore, SignOutClearsTheAccountAndKeepsPreferences) {
    struct Case {
        bool withPassword;
        bool revocationFails;
        int expectedRevocations;
    };
    // The last case has the revocation fail and expects the same cleared state as the others, so
    // signing out also works offline.
    for (const auto& c : {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 1}}) {
        StoreFixture f;
        // The seed mixes what belongs to the account with what is a preference, so one call shows
        // both sides: the former must go, the latter must stay.
        f.seed(R"({"serverURL": "https://s.example", "accountEmail": "a@b.c", "accountName": "Ann",
                   "lastFolderID": 7, "removeAfterUpload": true, "apiKey": "",
                   "conversion": "{\"removeLocation\": true}"})");
        // The settings and the keyring item are made to agree on the kind of sign-in; the cases
        // where they differ are tested separately.
        f.store.setBoolean(SettingsKey::signedInWithPassword, c.withPassword);
        f.store.setCredential("token-1", "https://s.example", {},
                              c.withPassword ? CredentialOrigin::passwordSignIn : CredentialOrigin::apiKey);
        int revocations = 0;
        f.store.setTokenRevoker([&](const std::string& server, const std::string& token, std::stop_token) {
            ++revocations;
            EXPECT_EQ(server, "https://s.example");
            EXPECT_EQ(token, "token-1");
            // Thrown from inside signOut, which must neither pass it on nor stop before clearing
            // the rest.
            if (c.revocationFails) throw std::runtime_error("offline");
        });
        f.store.signOut();
        EXPECT_EQ(revocations, c.expectedRevocations);
        EXPECT_EQ(f.store.credential(), std::nullopt);
        EXPECT_FALSE(f.store.text(SettingsKey::accountEmail));
        EXPECT_FALSE(f.store.text(SettingsKey::accountName));
        EXPECT_FALSE(f.store.integer(SettingsKey::lastFolderID));
        EXPECT_FALSE(f.store.text(SettingsKey::apiKey));
        EXPECT_EQ(f.store.boolean(SettingsKey::signedInWithPassword), false);
        // The server address is kept as a preference, so the next sign-in starts from the same
        // one.
        EXPECT_EQ(f.store.serverURL(), "https://s.example");
        EXPECT_EQ(f.store.boolean(SettingsKey::removeAfterUpload), true);
        EXPECT_TRUE(f.store.conversion().removeLocation);
    }
}

TEST(SettingsStore, CredentialNeverReachesTheSettingsFileOrTheLog) {
    TempDir data;
    // Points the log into the temporary directory, and has to be set before the store does
    // anything that is logged.
    testing::ScopedEnv env("XDG_DATA_HOME", data.path().string());
    StoreFixture f;
    const std::string secret = "sk-live-0123456789";
    // The key starts in the file, so the read below has to move it, which takes it out of the file
    // and writes a log line about it.
    f.seed(R"({"apiKey": ")" + secret + R"("})");
    EXPECT_EQ(f.store.credential(), secret);
    // The second credential begins with the first, so a single search for the shorter text finds
    // either of them.
    f.store.setCredential(secret + "b", defaultServerURL());
    f.store.setText(SettingsKey::accountEmail, "a@b.c");
    f.store.signOut();
    // The log has to be written out before it is read, or a line still waiting could hide a leak.
    flushLog();
    EXPECT_EQ(f.fileText().find(secret), std::string::npos);
    const auto logText = testing::readFile(data / "kestrum-uploader" / "Library/Logs/KestrumUploader.log");
    // Shows that the right log was read and that the move was recorded. Without this, the search
    // for the secret would also succeed on an empty log.
    EXPECT_NE(logText.find("moved the credential"), std::string::npos);
    EXPECT_EQ(logText.find(secret), std::string::npos);
}

}  // namespace
}  // namespace kestrum
