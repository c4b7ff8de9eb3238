#include "platform/secret_service_credential_store.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// A private gnome-keyring-daemon on this test's session bus, with a fresh login
// keyring in a temporary home, stopped and reaped at the end.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const std::filesystem::path& home) {
        int input[2];
        if (pipe(input) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string keyringDir = (home / ".local/share/keyrings").string();
        std::filesystem::create_directories(keyringDir);
        char arg0[] = "gnome-keyring-daemon";
        char arg1[] = "--foreground";
        char arg2[] = "--unlock";
        char arg3[] = "--components=secrets";
        char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
        if (posix_spawnp(&pid_, "gnome-keyring-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // The unlock password of the test keyring, then end of input.
        if (write(input[1], "test", 4) != 4) {
        }
        close(input[1]);
    }
    ~KeyringDaemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(SecretServiceCredentialStore, StoresReadsAndDeletesInARealKeyring) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "No session bus: run the suite under dbus-run-session to test the keyring.";
    }
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv dataEnv("XDG_DATA_HOME", (home / ".local/share").string());
    KeyringDaemon daemon(home.path());
    if (!daemon.started()) GTEST_SKIP() << "gnome-keyring-daemon could not start: no Secret Service here.";

    // Wait (bounded) until our daemon owns the name; asking earlier would make the
    // bus start a keyring of its own in the real home folder.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = testing::runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                  "org.freedesktop.secrets"})
                    .output.find("true") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    if (!ready) GTEST_SKIP() << "No Secret Service started within 10 s.";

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
    store.remove();
}

TEST(SecretServiceCredentialStore, NoServiceIsAClearError) {
    TempDir home;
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
