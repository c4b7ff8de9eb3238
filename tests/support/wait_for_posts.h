#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/manual_executor.h"

namespace kestrum::testing {

// Waits (bounded) until `count` calls were posted to the executor from other threads.
bool waitForPosts(const ManualExecutor& main, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the executor's posted work until the condition holds (worker threads post as
// they go); false, with a test failure added, when it does not within `limit`.
bool drainUntil(ManualExecutor& main, const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the executor's posted work until `done` holds (when given) and nothing more is
// posted for a moment; false, without a test failure, when that does not happen
// within `limit`.
bool settle(ManualExecutor& main, const std::function<bool()>& done = {},
            std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrum::testing
