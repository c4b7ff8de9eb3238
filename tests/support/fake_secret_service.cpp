#include "support/fake_secret_service.h"

#include <thread>

namespace kestrum::testing {

namespace {

std::vector<std::string> command(const TempDir& dir, const FakeSecretService::Options& options) {
    writeFile(dir / "seed.json", options.seed.dump());
    // The distribution's python: another one earlier on the PATH may lack the gi module.
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(KESTRUM_SOURCE_DIR) + "/tests/support/fake_secret_service.py",
                                  dir.path().string()};
    if (options.locked) argv.push_back("--locked");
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
    if (!std::filesystem::exists(dir_ / "events", error)) return {};
    return readFile(dir_ / "events");
}

bool FakeSecretService::holding() const {
    if (!hold_) return false;
    const std::string log = events();
    return log.find("holding " + *hold_) != std::string::npos && log.find("released " + *hold_) == std::string::npos;
}

bool FakeSecretService::waitUntilHolding(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holding()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeSecretService::release() { writeFile(dir_ / "release", ""); }

nlohmann::json FakeSecretService::items() const {
    std::error_code error;
    if (!std::filesystem::exists(dir_ / "items.json", error)) return nlohmann::json::array();
    return nlohmann::json::parse(readFile(dir_ / "items.json"));
}

}  // namespace kestrum::testing
