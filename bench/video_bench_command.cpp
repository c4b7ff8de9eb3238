/*
 * Converts the given files one after another into one folder and prints a line for each, then a
 * summary. For each file it first asks VideoConverter and VideoPlan which way the conversion would
 * go, but uses the answer only for the road and bit rate columns. The conversion itself gets the
 * same item and options, not the plan. An exception from either step becomes that file's result
 * and the loop goes on. The stop token is looked at between files and also handed to the
 * conversion.
 */
#include "bench/video_bench_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/printable_text.h"
#include "bench/run_stats.h"
#include "conversion/video_converter.h"
#include "core/conversion_settings.h"
#include "base/numbers.h"

namespace kestrum::bench {
namespace {

const char* kUsage =
    "usage: kestrum-bench video --video-format FORMAT --level LEVEL [--resolution R] [--bitrate MBPS]\n"
    "                           [--remove-location] --out DIR FILE...\n"
    "  converts each FILE with the in-process video converter into DIR and prints\n"
    "  name, bytes in, bytes out, road, video bit rate, milliseconds and the result\n";

// A codec that needs FFmpeg hides whether the plan was a remux or a transcode, but a kept file
// stays "keep", since nothing is encoded for it.
const char* roadName(const VideoPlan& plan) {
    if (plan.road != VideoPlan::Road::keep && needsFFmpeg(plan.target.codec)) return "ffmpeg";
    switch (plan.road) {
        case VideoPlan::Road::keep: return "keep";
        case VideoPlan::Road::remux: return "remux";
        case VideoPlan::Road::transcode: return "transcode";
    }
    // Not reached for the three roads above; it gives the function a result for any other value.
    return "?";
}

}  // namespace

int runVideo(const std::vector<std::string>& args, std::stop_token stop) {
    VideoOptions options;
    bool removeLocation = false;
    std::optional<std::filesystem::path> out;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option in last place fails this test in each branch that needs a value and so falls
        // through to the usage message at the end.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg == "--video-format" && hasValue) {
            const auto format = videoFormatFromRaw(args[++i]);
            // The comma operator prints the usage and then makes 2 the value returned.
            if (!format) return std::fputs(kUsage, stderr), 2;
            options.format = *format;
        } else if (arg == "--level" && hasValue) {
            const auto level = qualityLevelFromRaw(args[++i]);
            if (!level) return std::fputs(kUsage, stderr), 2;
            options.level = *level;
        } else if (arg == "--resolution" && hasValue) {
            // Two checks in turn: the text must be a whole number, and that number must be one of
            // the known resolutions. For "abc" the second is not tried.
            const auto lines = parseDecimalInt64(args[++i]);
            const auto resolution = lines ? videoResolutionFromRaw(*lines) : std::nullopt;
            if (!resolution) return std::fputs(kUsage, stderr), 2;
            options.customResolution = *resolution;
        } else if (arg == "--bitrate" && hasValue) {
            const auto rate = parseFiniteDouble(args[++i]);
            if (!rate) return std::fputs(kUsage, stderr), 2;
            options.customBitrateMbps = *rate;
        } else if (arg == "--remove-location") {
            removeLocation = true;
        } else if (arg == "--out" && hasValue) {
            out = args[++i];
        } else if (!arg.starts_with("-") || arg == "-") {
            files.emplace_back(arg);
        } else {
            return std::fputs(kUsage, stderr), 2;
        }
    }
    if (!out || files.empty()) return std::fputs(kUsage, stderr), 2;
    // A folder that already exists is no error here, so a run can be repeated into the same one.
    std::error_code folderError;
    std::filesystem::create_directories(*out, folderError);
    if (folderError) {
        std::fprintf(stderr, "kestrum-bench video: cannot make %s: %s\n", printable(out->string()).c_str(),
                     folderError.message().c_str());
        return 2;
    }

    const RunStats stats;
    int failures = 0;
    for (const auto& file : files) {
        if (stop.stop_requested()) break;
        std::int64_t inBytes = 0;
        // These starting values are what the line shows if an exception comes before they are set,
        // for example 0 bytes in for a file that cannot be opened.
        std::string road = "keep";
        std::int64_t bitrate = 0;
        std::string result;
        std::int64_t outBytes = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            const UploadItem item = UploadItem::forFile(file);
            inBytes = item.size;
            // Asked first, so that a file bound for FFmpeg is neither inspected nor planned here;
            // its bit rate column stays 0. When nothing is asked for, both branches are passed
            // over and the road stays "keep".
            if (!VideoPlan::nothingAsked(options, removeLocation) && VideoConverter::goesToFFmpeg(item, options)) {
                road = "ffmpeg";
            } else if (!VideoPlan::nothingAsked(options, removeLocation)) {
                const auto plan =
                    VideoConverter::plan(item, options, removeLocation, MediaDescription::inspect(file));
                road = roadName(plan);
                // Other roads print bitrate=0, whatever the plan holds.
                if (plan.road == VideoPlan::Road::transcode) bitrate = plan.videoBitrate;
            }
            // An empty result means that the converter left the file as it was, so the size out is
            // then the size in.
            const auto converted = VideoConverter::convert(item, options, removeLocation, *out, {}, stop);
            result = converted ? converted->fileURL.string() : "original kept";
            outBytes = converted ? converted->size : item.size;
        } catch (const std::exception& error) {
            result = error.what();
            ++failures;
        }
        // The clock was started before the item was read, so the time includes the inspection and
        // planning above as well as the conversion.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s\t%lld\t%lld\t%s\tbitrate=%lld\t%.0f ms\t%s\n", printable(file.filename().string()).c_str(),
                    static_cast<long long>(inBytes), static_cast<long long>(outBytes), road.c_str(),
                    static_cast<long long>(bitrate), ms, printable(result).c_str());
    }
    std::printf("%zu files, %d failed: %s\n", files.size(), failures, stats.summary().c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace kestrum::bench
