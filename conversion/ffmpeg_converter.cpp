/*
 * Probes a video with ffprobe, has a VideoPlan decide what to do, and runs ffmpeg to do it.
 * convert hands the plan three callbacks: one writes the output, one probes it again, and one
 * turns a failure into an FFmpegError; the plan's carryOut drives them. Both programs go through
 * run, which adds an idle limit, and ffmpeg's output lines pass through parseProgress on their way
 * to the caller. The only state kept between calls is the folder setting read from the
 * environment.
 */
#include "conversion/ffmpeg_converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"
#include "conversion/converter_output.h"
#include "conversion/ffmpeg_arguments.h"
#include "platform/files/file_descriptor.h"
#include "platform/system/program_search.h"

namespace kestrum {

namespace {

using namespace std::chrono_literals;

// ffmpeg writes a progress block every half second while it works, and ffprobe
// reads only headers; silence this long means a child that hangs (a stalled
// device, a decoder loop), and it must not hold the video slot forever.
constexpr auto ffmpegIdleTimeout = 5min;
constexpr auto ffprobeIdleTimeout = 2min;

// Throws before any child is started if the programs' folder is not found. The name is joined
// without checking that this particular file exists.
std::filesystem::path program(const char* name) {
    const auto folder = FFmpegConverter::executableDirectory();
    if (!folder) throw FFmpegError::missing();
    return *folder / name;
}

// Gives the last non-empty line, with invalid UTF-8 repaired first so that it can go into a
// message. "first\nsecond\n\n" gives "second"; empty input gives an empty string.
std::string lastErrorLine(const std::string& errors) {
    const std::string text = utf8Repaired(errors);
    std::string last;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // The last line may lack a newline; it then reaches to the end of the text, and start
        // moves past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    return last;
}

}  // namespace

std::optional<std::filesystem::path> FFmpegConverter::executableDirectory() {
    // Read once: the folder a process starts with is the one it keeps.
    static const std::optional<std::filesystem::path> chosen = folderFromEnvironment("KESTRUM_FFMPEG_DIR");
    return programFolder("ffmpeg", chosen);
}

FFmpegConverter::RunResult FFmpegConverter::run(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, const LineHandler& onLine,
                                                std::stop_token stop,
                                                std::optional<std::chrono::milliseconds> idleTimeout) {
    ChildProcess::Limits limits;
    limits.idleTimeout = idleTimeout;
    return ChildProcess::run(program, arguments, onLine, std::move(stop), limits);
}

std::optional<FFmpegConverter::Probe> FFmpegConverter::probe(const std::filesystem::path& file, std::stop_token stop) {
    const auto ffprobe = program("ffprobe");
    // The program lookup comes first, so missing programs are reported as such even for a path
    // that is not a regular file.
    if (!isRegularFile(file)) return std::nullopt;
    std::vector<std::string> arguments{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
    const auto input = ffmpegInputArguments(file);
    arguments.insert(arguments.end(), input.begin(), input.end());
    // No line handler is needed, because the JSON report is parsed as a whole from the collected
    // output.
    const auto result = run(ffprobe, arguments, nullptr, std::move(stop), ffprobeIdleTimeout);
    // Checked before the status, so that a hang is thrown as an error and not taken for an
    // unreadable file.
    if (result.timedOut) throw FFmpegError::failed("ffprobe stopped responding.");
    if (result.status != 0) return std::nullopt;
    return Probe::parse(result.output, fileSize(file));
}

VideoTarget FFmpegConverter::target(const UploadItem& item, const Probe& probe, VideoFormat format) {
    return VideoPlan::targetFor(containerForExtension(item.fileExtension()), probe.codec(), format);
}

std::optional<UploadItem> FFmpegConverter::convert(const UploadItem& item, const VideoOptions& options,
                                                   bool removeLocation, const std::filesystem::path& base,
                                                   const ProgressHandler& progress, std::stop_token stop) {
    // Decided before the programs are looked up, so an upload without any conversion works even
    // where ffmpeg is not installed.
    if (VideoPlan::nothingAsked(options, removeLocation)) return std::nullopt;
    const auto ffmpeg = program("ffmpeg");
    const auto probed = probe(item.fileURL, stop);
    // Every empty probe result ends here, including one where ffprobe exited with an error.
    if (!probed) throw FFmpegError::noVideoTrack();

    const VideoPlan plan = VideoPlan::make(item, options, removeLocation, probed->source());
    if (plan.road == VideoPlan::Road::keep) return std::nullopt;

    VideoWriter writer;
    writer.write = [&](const std::filesystem::path& output) {
        const double duration = probed->duration;
        const auto onLine = [&](std::string_view line) {
            // The caller may pass no progress handler, and calling an empty std::function would
            // throw.
            if (progress) parseProgress(line, duration, progress);
        };
        const auto result = run(ffmpeg, ffmpegArguments(plan, *probed, item.fileURL, output), onLine, stop,
                                ffmpegIdleTimeout);
        if (result.timedOut) throw FFmpegError::failed("ffmpeg stopped responding.");
        if (result.status != 0) {
            std::string detail = lastErrorLine(result.errors);
            // ffmpeg can fail without writing an error line; the exit code then keeps the message
            // from ending after its prefix.
            if (detail.empty()) detail = "ffmpeg exited with code " + std::to_string(result.status);
            throw FFmpegError::failed(detail);
        }
    };
    // An exit status of 0 is not enough: the result must hold the planned video.
    writer.readBack = [&](const std::filesystem::path& file) -> std::optional<WrittenVideo> {
        const auto written = probe(file, stop);
        if (!written) return std::nullopt;
        return WrittenVideo{true, static_cast<int>(written->width), static_cast<int>(written->height),
                            written->duration};
    };
    writer.fail = [](const std::string& detail) { throw FFmpegError::failed(detail); };
    // The callbacks refer to this function's locals, so they must not be called after convert has
    // returned.
    return plan.carryOut(base, writer, progress, stop);
}

void FFmpegConverter::parseProgress(std::string_view line, double duration, const ProgressHandler& progress) {
    // Written as a negation so that a NaN duration is turned away as well as zero and negative
    // ones.
    if (!(duration > 0)) return;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const auto key = line.substr(0, equals);
    if (key != "out_time_us" && key != "out_time_ms") return;
    const auto value = line.substr(equals + 1);
    double microseconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), microseconds);
    // The whole value must be a finite number: "N/A" or trailing characters skip the line, leaving
    // the last reported progress in place.
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(microseconds)) return;
    // With a duration of 20 seconds, 5000000 microseconds gives 0.25. The cap at 0.99 means that
    // ffmpeg's output alone never reports completion, and negative times count as 0.
    progress(std::clamp(microseconds / 1'000'000 / duration, 0.0, 0.99));
}

}  // namespace kestrum
