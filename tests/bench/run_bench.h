#pragma once

#include <string>
#include <vector>

#include "platform/system/child_process.h"

namespace kestrum::testing {

// kestrum-bench with these arguments, run to its end as the engine runs children.
inline ChildProcessResult runBench(const std::vector<std::string>& arguments) {
    return ChildProcess::run(KESTRUM_BENCH_PROGRAM, arguments, nullptr, {}, {});
}

}  // namespace kestrum::testing
