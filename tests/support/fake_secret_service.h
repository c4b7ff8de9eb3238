#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// The desktop's keyring faked on the test's session bus
// (tests/support/fake_secret_service.py). Locked: its items stay locked whatever
// the client asks (a dismissed unlock prompt), until unlock(). Holding a method:
// its answers wait until release().
class FakeSecretService {
public:
    // What a locked keyring does when asked to unlock: nothing, or an unlock prompt
    // that the user dismisses, or one that never completes (it waits behind other
    // prompts), not even when the client dismisses it.
    enum class Prompt { none, dismissed, silent };

    struct Options {
        bool locked = false;
        std::optional<std::string> hold;
        // Items there from the start: {"attributes": {...}, "secret": "..."}.
        nlohmann::json seed = nlohmann::json::array();
        Prompt prompt = Prompt::none;
    };

    explicit FakeSecretService(const Options& options);

    bool ready() const { return ready_; }
    // Whether the held method's answer waits now: once it was asked, until release().
    bool holding() const;
    // Waits (at most `limit`) until a call of the held method waits for its answer.
    bool waitUntilHolding(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    void release();
    // The collection unlocked as the user does it in another program; returns once
    // the service says so.
    void unlock();
    // How often the client called the prompts' Prompt and Dismiss.
    int prompted() const;
    int dismissed() const;
    // Wait (at most `limit`) until the client has called Prompt, or Dismiss, `count` times.
    bool waitUntilPrompted(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool waitUntilDismissed(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The items it keeps: {"attributes", "label", "secret"}.
    nlohmann::json items() const;

private:
    std::string events() const;
    int count(const std::string& event) const;
    bool waitUntil(const std::string& event, int count, std::chrono::milliseconds limit) const;

    TempDir dir_;
    std::optional<std::string> hold_;
    BackgroundProcess process_;
    bool ready_ = false;
};

}  // namespace kestrum::testing
