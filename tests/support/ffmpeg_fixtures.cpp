/*
 * Makes small media files with the real ffmpeg, inspects files with the real ffprobe, and installs
 * shell scripts that can take the place of both. Everything starts from realFFmpegFolder(), which
 * searches the PATH once and remembers the result. The scripts receive that folder in an
 * environment variable, so that they can hand a call over to the real program. Programs run here
 * that exit with a failure become exceptions carrying their error output.
 */
#include "support/ffmpeg_fixtures.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/system/child_process.h"
#include "platform/system/program_search.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

namespace {

// Behaviours of the fake programs, chosen per test with KESTRUM_FAKE_MODE.
constexpr const char* fakeScript = R"(#!/bin/sh
name=$(basename "$0")
[ -n "$KESTRUM_FAKE_LOG" ] && printf '%s %s\n' "$name" "$*" >> "$KESTRUM_FAKE_LOG"
case "$name:$KESTRUM_FAKE_MODE" in
  ffmpeg:fail-two-lines) echo "first problem" >&2; printf 'second problem\n' >&2; exit 1 ;;
  ffmpeg:fail-silent) exit 1 ;;
  ffmpeg:succeed-empty) exit 0 ;;
  ffmpeg:signal) kill -9 $$ ;;
  ffmpeg:hang) echo out_time_us=0; exec sleep 60 ;;
  ffmpeg:stubborn) trap '' TERM; echo out_time_us=0; while :; do sleep 0.05; done ;;
  ffmpeg:flood) head -c 3000000 /dev/zero | tr '\0' x >&2; printf '\nthe real reason\n' >&2; exit 1 ;;
  ffmpeg:progress) printf 'out_time_us=250000\nout_time_ms=500000\nout_time=00:00:00.500000\nprogress=continue\n' ;;
  ffprobe:report) cat "$KESTRUM_FAKE_REPORT"; exit 0 ;;
  ffprobe:hang-on-output) case "$*" in *converted-*) : > "$KESTRUM_FAKE_MARK"; exec sleep 60 ;; esac ;;
esac
exec "$KESTRUM_REAL_FFMPEG_DIR/$name" "$@"
)";

}  // namespace

std::filesystem::path realFFmpegFolder() {
    // Initialised on the first call, also when threads race for it. If the search throws, nothing
    // is remembered and the next call searches again.
    static const std::filesystem::path folder = [] {
        const char* path = std::getenv("PATH");
        const auto found = findProgramFolder("ffmpeg", path ? path : "");
        if (!found) throw std::runtime_error("ffmpeg is not installed (scripts/setup.sh installs it)");
        return *found;
    }();
    return folder;
}

void makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error", "-y"};
    // The caller's arguments go before the output path because ffmpeg applies options to the file
    // that follows them.
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(output.string());
    const auto result = ChildProcess::run(realFFmpegFolder() / "ffmpeg", all, nullptr, {}, {});
    if (result.status != 0) throw std::runtime_error("fixture " + output.string() + ": " + result.errors);
}

void setQuarterTurn(const std::filesystem::path& file) {
    std::string bytes = readFile(file);
    // Finds the type field of the first track header; the offsets below count from there, not from
    // the start of the box.
    const auto tkhd = bytes.find("tkhd");
    if (tkhd == std::string::npos) throw std::runtime_error("no track header in " + file.string());
    // The matrix of a version 0 track header, 44 bytes after its type.
    const std::uint32_t matrix[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) {
        // Writes each entry with its high byte first: for i = 1 and b = 1 the shift is 16, which
        // puts 0x01 at tkhd + 49. The file keeps its length, so offsets stored in it stay valid.
        for (int b = 0; b < 4; ++b) bytes[tkhd + 44 + i * 4 + b] = static_cast<char>(matrix[i] >> (24 - 8 * b));
    }
    writeFile(file, bytes);
}

nlohmann::json probeReport(const std::filesystem::path& file) {
    const auto result = ChildProcess::run(
        realFFmpegFolder() / "ffprobe",
        {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()}, nullptr, {}, {});
    if (result.status != 0) throw std::runtime_error("ffprobe " + file.string() + ": " + result.errors);
    return nlohmann::json::parse(result.output);
}

nlohmann::json probePackets(const std::filesystem::path& file, const std::string& stream) {
    const auto result = ChildProcess::run(realFFmpegFolder() / "ffprobe",
                                          {"-v", "error", "-select_streams", stream, "-show_entries",
                                           "packet=size,flags,duration_time", "-of", "json", file.string()},
                                          nullptr, {}, {});
    if (result.status != 0) throw std::runtime_error("ffprobe " + file.string() + ": " + result.errors);
    // A report without "packets" gives an empty array.
    return nlohmann::json::parse(result.output).value("packets", nlohmann::json::array());
}

const std::filesystem::path& installFakeFFmpeg() {
    static TempDir folder;
    // The static's initialiser does the setup once per process; the folder, declared before it,
    // stays until the process exits.
    static const bool installed = [] {
        for (const char* name : {"ffmpeg", "ffprobe"}) {
            writeFile(folder / name, fakeScript);
            // The scripts need the execute permission to be started as programs.
            std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        }
        // Must be set before a script hands over, since its last line builds the real program's
        // path from it.
        setenv("KESTRUM_REAL_FFMPEG_DIR", realFFmpegFolder().c_str(), 1);
        setenv("KESTRUM_FFMPEG_DIR", folder.path().c_str(), 1);
        return true;
    }();
    (void)installed;
    return folder.path();
}

}  // namespace kestrum::testing
