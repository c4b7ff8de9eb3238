/*
 * Runs a Python script as the keyring service and talks to it through files in a temporary folder.
 * The options become a seed file and command-line flags; release() and unlock() create files for
 * the script to notice. The script's progress comes back as lines in the file "events", which the
 * waiting methods poll every 5 ms until a condition holds or the limit passes. The items it keeps
 * are read from "items.json".
 */
#include "support/fake_secret_service.h"

#include <stdexcept>
#include <thread>

namespace kestrum::testing {

namespace {

// Evaluated while process_ is being initialised, so the seed file is in place before the script
// starts. It needs dir_ to be constructed already.
std::vector<std::string> command(const TempDir& dir, const FakeSecretService::Options& options) {
    writeFile(dir / "seed.json", options.seed.dump());
    // The distribution's python: another one earlier on the PATH may lack the gi module.
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(KESTRUM_SOURCE_DIR) + "/tests/support/fake_secret_service.py",
                                  dir.path().string()};
    if (options.locked) argv.push_back("--locked");
    if (options.prompt != FakeSecretService::Prompt::none) {
        argv.push_back("--prompt");
        argv.push_back(options.prompt == FakeSecretService::Prompt::dismissed ? "dismissed" : "silent");
    }
    if (options.hold) {
        argv.push_back("--hold");
        argv.push_back(*options.hold);
    }
    return argv;
}

}  // namespace

FakeSecretService::FakeSecretService(const Options& options)
    : hold_(options.hold), process_(command(dir_, options)) {
    ready_ = process_.started() && waitForBusName("org.freedesktop.secrets");
}

std::string FakeSecretService::events() const {
    std::error_code error;
    // Until there is an events file, nothing has happened, which counts as an empty log.
    if (!std::filesystem::exists(dir_ / "events", error)) return {};
    return readFile(dir_ / "events");
}

bool FakeSecretService::holding() const {
    if (!hold_) return false;
    const std::string log = events();
    // Once a release is in the log this stays false, as the log is searched from its start.
    return log.find("holding " + *hold_) != std::string::npos && log.find("released " + *hold_) == std::string::npos;
}

bool FakeSecretService::waitUntilHolding(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so even a limit of zero gets one look.
    while (!holding()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeSecretService::release() { writeFile(dir_ / "release", ""); }

void FakeSecretService::unlock() {
    writeFile(dir_ / "unlock", "");
    // The service looks for the file on its own time: the caller goes on once it is unlocked.
    if (!waitUntil("unlocked", 1, std::chrono::seconds(20))) throw std::runtime_error("the keyring never unlocked");
}

int FakeSecretService::count(const std::string& event) const {
    const std::string log = events();
    int found = 0;
    // Matches whole lines: the newline excludes a longer or half-written word, and the check below
    // excludes one that merely ends in the event. "prompting\ndismissed\nprompting\n" holds
    // "prompting" twice.
    for (std::size_t at = log.find(event + "\n"); at != std::string::npos; at = log.find(event + "\n", at + 1)) {
        if (at == 0 || log[at - 1] == '\n') ++found;
    }
    return found;
}

bool FakeSecretService::waitUntil(const std::string& event, int count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts from the service's start, not from this call, so events already logged satisfy the
    // wait at once.
    while (this->count(event) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int FakeSecretService::prompted() const { return count("prompting"); }

int FakeSecretService::dismissed() const { return count("dismissed"); }

bool FakeSecretService::waitUntilPrompted(int count, std::chrono::milliseconds limit) const {
    return waitUntil("prompting", count, limit);
}

bool FakeSecretService::waitUntilDismissed(int count, std::chrono::milliseconds limit) const {
    return waitUntil("dismissed", count, limit);
}

nlohmann::json FakeSecretService::items() const {
    std::error_code error;
    // No file yet reads as an empty list.
    if (!std::filesystem::exists(dir_ / "items.json", error)) return nlohmann::json::array();
    return nlohmann::json::parse(readFile(dir_ / "items.json"));
}

}  // namespace kestrum::testing
