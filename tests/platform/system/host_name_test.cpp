/*
 * Checks how the computer's display name is found. A table covers the parsing of machine-info
 * text, and a small D-Bus service then plays hostnamed so that computerName can be tested with no
 * service, a blank name and a real name. The expected fallback is worked out by plainHostName,
 * which itself uses the parser from the first test.
 */
#include "platform/system/host_name.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

TEST(HostNameTest, MachineInfoValues) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Ana's Laptop\"\n", "Ana's Laptop"},
        {"PRETTY_HOSTNAME='Say \"hi\"'", "Say \"hi\""},
        {"PRETTY_HOSTNAME=\"back\\\\slash \\\"quoted\\\"\"", "back\\slash \"quoted\""},
        {"PRETTY_HOSTNAME=two\\ words   \n", "two words"},
        {"  PRETTY_HOSTNAME = \"Caf\xC3\xA9 \xE2\x9C\xA8\"", "Caf\xC3\xA9 \xE2\x9C\xA8"},
        {"ICON_NAME=computer-laptop\nCHASSIS=laptop\n", std::nullopt},
        {"# PRETTY_HOSTNAME=Old\n;PRETTY_HOSTNAME=Older\nPRETTY_HOSTNAME=New", "New"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Last\n", "Last"},
        {"PRETTY_HOSTNAMEX=Other\nXPRETTY_HOSTNAME=Other\n", std::nullopt},
        {"PRETTY_HOSTNAME=\n", ""},
        {"PRETTY_HOSTNAME=\"unterminated", "unterminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(machineInfoValue(c.text, "PRETTY_HOSTNAME"), c.expected) << c.text;
}

// A stand-in for systemd-hostnamed on a bus of the test's own.
class FakeHostnamed {
public:
    // On an early return ready_ stays false and no thread starts. The name is requested last, so
    // the object already exists when clients can find it.
    explicit FakeHostnamed(std::string prettyName) : prettyName_(std::move(prettyName)) {
        if (sd_bus_open_user(&bus_) < 0) return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/hostname1", "org.freedesktop.hostname1",
                                     kVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.hostname1", 0) < 0) {
            return;
        }
        ready_ = true;
        serving_ = std::thread([this] {
            while (!stop_) {
                // A positive result means that work was done and more may be queued, so it waits
                // only once nothing is left. The wait is 50,000 microseconds, so a stop is noticed
                // after about 50 ms at most.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeHostnamed() {
        // The thread must be joined before the bus is closed, because it uses the connection until
        // its loop ends.
        stop_ = true;
        if (serving_.joinable()) serving_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }

private:
    // The pointer registered with the table comes back as self, since the property's offset is 0.
    static int prettyHostname(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakeHostnamed*>(self)->prettyName_.c_str());
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PrettyHostname", "s", prettyHostname, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };

    std::string prettyName_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_ = false;
    std::thread serving_;
};

std::string plainHostName() {
    std::ifstream in("/etc/machine-info");
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An empty pretty name counts as none and falls through to the host name.
    if (auto pretty = machineInfoValue(text.str(), "PRETTY_HOSTNAME"); pretty && !pretty->empty()) return *pretty;
    char name[256] = {};
    // Passing one byte less than the zeroed buffer holds keeps the name terminated even if it is
    // cut.
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(HostNameTest, TheDesktopsPrettyNameComesFirstThenTheHostName) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session == nullptr) GTEST_SKIP() << "no session bus";
    // The session bus stands in for the system bus.
    testing::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", session);

    // No hostnamed on the bus: the machine's own name.
    EXPECT_EQ(computerName(), plainHostName());
    EXPECT_FALSE(computerName().empty());

    {
        // The inner scope releases the bus name before the next fake asks for it. With flags 0, a
        // request for a name owned by another connection fails.
        FakeHostnamed blank("   ");
        ASSERT_TRUE(blank.ready());
        EXPECT_EQ(computerName(), plainHostName());
    }

    // hostnamed's pretty name, trimmed. One test owns the name at a time: the suites
    // share one session bus, so these steps cannot be tests of their own.
    FakeHostnamed hostnamed("  Ana's Laptop \xE2\x9C\xA8\n");
    ASSERT_TRUE(hostnamed.ready());
    EXPECT_EQ(computerName(), "Ana's Laptop \xE2\x9C\xA8");
}

}  // namespace
}  // namespace kestrum
