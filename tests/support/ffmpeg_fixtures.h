#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrum::testing {

// The distribution's ffmpeg and ffprobe, found on the PATH, run directly (not
// through the engine) to make fixtures and check results.
std::filesystem::path realFFmpegFolder();

// Runs the real ffmpeg with "-v error -y", `arguments` and the output; throws
// with ffmpeg's errors when it fails. Fixtures are tiny lavfi clips.
void makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments);

// Gives an MP4 or QuickTime file's first track a quarter-turn display matrix, in
// place: ffmpeg 5.1 cannot write a display rotation itself.
void setQuarterTurn(const std::filesystem::path& file);

// The real ffprobe's JSON report (-show_format -show_streams) of a file.
nlohmann::json probeReport(const std::filesystem::path& file);

// The real ffprobe's packets of one stream (`stream` as -select_streams takes it,
// such as "a:0"), in file order, each with its "size", "flags" and "duration_time".
nlohmann::json probePackets(const std::filesystem::path& file, const std::string& stream);

// The fake programs folder: "ffmpeg" and "ffprobe" scripts that hand over to the
// real programs unless the variable KESTRUM_FAKE_MODE names a behaviour, and that
// log each call ("name args...") to the file KESTRUM_FAKE_LOG when it is set.
// In the mode "hang-on-output", ffprobe hangs when asked about a converted file,
// after creating the file KESTRUM_FAKE_MARK.
// The first call points "KESTRUM_FFMPEG_DIR" at it for the rest of the process.
const std::filesystem::path& installFakeFFmpeg();

}  // namespace kestrum::testing
