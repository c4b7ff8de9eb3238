#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace kestrum::bench {

// Each command takes the arguments after its name and the run's stop token, and
// returns the exit status.
int runConvert(const std::vector<std::string>& args, std::stop_token stop);
int runUpload(const std::vector<std::string>& args, std::stop_token stop);
int runSignIn(const std::vector<std::string>& args, std::stop_token stop);
int runEnqueue(const std::vector<std::string>& args, std::stop_token stop);
int runShare(const std::vector<std::string>& args, std::stop_token stop);
int runQueue(const std::vector<std::string>& args, std::stop_token stop);
int runJobRecord(const std::vector<std::string>& args, std::stop_token stop);

}  // namespace kestrum::bench
