#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrum::testing {

// Runs a program (no shell) and returns what it wrote to standard output;
// throws std::runtime_error when it cannot start or exits with a non-zero status.
std::string runTool(const std::vector<std::string>& arguments);

// Makes a media fixture: "ffmpeg -v error -y" followed by `arguments`.
void makeMedia(const std::vector<std::string>& arguments);

// ffprobe's JSON report (format and streams) of a file.
nlohmann::json probeMedia(const std::filesystem::path& file);
// The first stream of a type ("video", "audio") in a report; null when none.
nlohmann::json probedStream(const nlohmann::json& report, const std::string& type);

}  // namespace kestrum::testing
