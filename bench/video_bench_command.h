#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace kestrum::bench {

// kestrum-bench video: converts videos with the in-process video converter.
int runVideo(const std::vector<std::string>& args, std::stop_token stop);

}  // namespace kestrum::bench
