#pragma once

#include <chrono>
#include <cstddef>

#include "base/manual_executor.h"

namespace kestrum::testing {

// Waits (bounded) until `count` calls were posted to the executor from other threads.
bool waitForPosts(const ManualExecutor& main, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrum::testing
