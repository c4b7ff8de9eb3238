#pragma once

#include <string>
#include <vector>

namespace kestrum::bench {

// kestrum-bench video: converts videos with the in-process video converter.
int runVideo(const std::vector<std::string>& args);

}  // namespace kestrum::bench
