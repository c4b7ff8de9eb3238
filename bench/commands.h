#pragma once

#include <string>
#include <vector>

namespace kestrum::bench {

// Each command takes the arguments after its name and returns the exit status.
int runConvert(const std::vector<std::string>& args);
int runUpload(const std::vector<std::string>& args);
int runSignIn(const std::vector<std::string>& args);
int runEnqueue(const std::vector<std::string>& args);

}  // namespace kestrum::bench
