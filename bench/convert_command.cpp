// kestrum-bench convert: converts files with the real converters, N at a time, and
// prints one line per file and a summary with wall time, CPU time and peak memory.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/task_group.h"
#include "bench/commands.h"
#include "bench/conversion_options.h"
#include "bench/convert_video.h"
#include "bench/printable_text.h"
#include "bench/run_stats.h"
#include "conversion/converter_output.h"
#include "conversion/image_converter.h"
#include "core/conversion_limits.h"
#include "core/conversion_settings.h"
#include "platform/files/file_types.h"
#include "platform/image/image_error.h"
#include "platform/image/image_source.h"

namespace kestrum::bench {

namespace {

// ConversionOptions::usage is a compile-time constant, so it is ready when this string is built at
// start-up.
const std::string kUsage =
    std::string("usage: kestrum-bench convert [conversion options] [--jobs N] --out DIR FILE...\n") +
    ConversionOptions::usage +
    "  --jobs: photo conversions at once (default: the engine's image concurrency); videos go one at a time\n";

// What the command line asks for. `jobs` keeps the engine's default unless --jobs gives a number
// from 1 to 64.
struct Arguments {
    ConversionSettings settings;
    std::filesystem::path out;
    std::vector<std::filesystem::path> files;
    int jobs = defaultImageConcurrency();
};

// Fills `arguments`; on a mistake prints it and returns false.
bool parse(const std::vector<std::string>& args, Arguments& arguments) {
    ConversionOptions conversion;
    // Always returns false, so a mistake can be reported and parsing ended in one statement. The
    // message may quote an argument as typed, hence printable().
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "kestrum-bench convert: %s\n%s", printable(message).c_str(), kUsage.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // A word without leading dashes is a file, so files and options may be mixed in any order.
        if (option.rfind("--", 0) != 0) {
            arguments.files.emplace_back(option);
            continue;
        }
        if (option == "--") {
            // After a bare "--" the rest are files whatever they look like: "-- --a.jpg" adds the
            // file --a.jpg.
            for (++i; i < args.size(); ++i) arguments.files.emplace_back(args[i]);
            break;
        }
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage.c_str(), stdout);
            return false;
        }
        // A bad conversion value does not end the loop here; its message waits in error().
        if (conversion.take(args, i)) continue;
        // The options still possible here both take a value, so it is fetched once for the two of
        // them.
        if (i + 1 >= args.size()) return fail(option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--out") {
            arguments.out = value;
        } else if (option == "--jobs") {
            const auto jobs = parseDecimalInt64(value);
            // The range is checked on the 64-bit number, before the cast to int could cut it.
            if (!jobs || *jobs < 1 || *jobs > 64) return fail("--jobs needs a number from 1 to 64");
            arguments.jobs = static_cast<int>(*jobs);
        } else {
            return fail("unknown option " + option);
        }
    }
    // Comes after the loop, so an unknown option or a wrong --jobs is reported ahead of a
    // conversion mistake.
    if (const auto error = conversion.error()) return fail(*error);
    arguments.settings = conversion.settings;
    if (arguments.out.empty()) return fail("--out DIR is required");
    if (arguments.files.empty()) return fail("no files given");
    return true;
}

// One row of the report, and the numbers runConvert() adds to its totals. Without an output the
// size fields stay 0.
struct Line {
    std::string name;
    std::int64_t inBytes = 0;
    std::int64_t outBytes = 0;
    int width = 0;
    int height = 0;
    double milliseconds = 0;
    std::string result;
    bool failed = false;
    bool kept = false;
};

// Opens the written file to learn its size. An ImageError gives 0 x 0, which print() shows as "-",
// so a picture that cannot be read back does not make its conversion a failure.
std::pair<int, int> pixelSize(const std::filesystem::path& file) {
    try {
        const ImageSource image(file);
        return {static_cast<int>(image.width()), static_cast<int>(image.height())};
    } catch (const ImageError&) {
        return {0, 0};
    }
}

// Maps the converter's three endings to an outcome: a new file, no result because the original is
// good enough to upload, or an exception whose text becomes the note.
BenchOutcome convertImage(const UploadItem& item, const Arguments& arguments, std::stop_token stop) {
    try {
        const auto result = ImageConverter::convertSync(item, arguments.settings.image,
                                                        arguments.settings.removeLocation, arguments.out, stop);
        if (!result) return BenchOutcome{std::nullopt, 0, 0, "kept: the original would be uploaded", false};
        const auto [width, height] = pixelSize(result->fileURL);
        return BenchOutcome{result->fileURL, width, height, "", false};
    } catch (const std::exception& error) {
        return BenchOutcome{std::nullopt, 0, 0, error.what(), true};
    }
}

// Under the conversion limiters of a job, as the pipeline converts.
Line convertOne(const std::filesystem::path& file, const Arguments& arguments, const ConversionLimits& limits,
                std::stop_token stop) {
    Line line;
    line.name = file.filename().string();
    // Started before the limiter slot is taken, so the ms column includes the time a file waits
    // for its turn.
    const auto started = std::chrono::steady_clock::now();
    BenchOutcome outcome;
    try {
        const UploadItem item = UploadItem::forFile(file);
        line.inBytes = item.size;
        switch (kindForExtension(item.fileExtension())) {
            case FileKind::image: {
                // Lives until the end of this case's block, so the slot is held for the conversion
                // and given back before the row is filled in.
                LimiterSlot slot(*limits.image);
                outcome = convertImage(item, arguments, stop);
                break;
            }
            case FileKind::movie: {
                LimiterSlot slot(*limits.video);
                outcome = convertVideoForBench(item, arguments.settings.video, arguments.settings.removeLocation,
                                               arguments.out, stop);
                break;
            }
            case FileKind::other:
                outcome = BenchOutcome{std::nullopt, 0, 0, "skipped: not a photo or video", false};
                break;
        }
    } catch (const std::exception& error) {
        // Catches what fails before a converter runs, such as reading the file's details, so that
        // one bad file becomes a failed row and the others go on.
        outcome = BenchOutcome{std::nullopt, 0, 0, error.what(), true};
    }
    line.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    line.failed = outcome.failed;
    // No output and no failure counts as kept; that covers a file that is neither photo nor video
    // as well.
    line.kept = !outcome.failed && !outcome.output;
    if (outcome.output) {
        line.outBytes = fileSize(*outcome.output);
        line.width = outcome.width;
        line.height = outcome.height;
        line.result = "converted " + outcome.output->string();
    } else {
        line.result = outcome.failed ? "failed: " + outcome.note : outcome.note;
    }
    return line;
}

void print(const Line& line) {
    // Width 0 stands for an unknown size.
    const std::string size = line.width > 0 ? std::to_string(line.width) + "x" + std::to_string(line.height) : "-";
    std::printf("%s\t%lld\t%lld\t%s\t%.1f\t%s\n", printable(line.name).c_str(), static_cast<long long>(line.inBytes),
                static_cast<long long>(line.outBytes), size.c_str(), line.milliseconds, printable(line.result).c_str());
    // Into a pipe or a file, stdout is buffered in blocks; without the flush the rows would show
    // up late.
    std::fflush(stdout);
}

}  // namespace

// Converts up to `jobs` files at once and prints the rows in the order the files end, not the
// order given. Returns 2 when no conversion was started because of the arguments or the output
// folder, 1 when at least one file failed, and 0 otherwise.
int runConvert(const std::vector<std::string>& args, std::stop_token stop) {
    Arguments arguments;
    if (!parse(args, arguments)) return 2;
    std::error_code error;
    // A folder that already exists is no error, so a run can add to an earlier one's output.
    std::filesystem::create_directories(arguments.out, error);
    if (error) {
        std::fprintf(stderr, "kestrum-bench convert: cannot make %s: %s\n", printable(arguments.out.string()).c_str(),
                     error.message().c_str());
        return 2;
    }
    RunStats stats;
    const ConversionLimits limits = ConversionLimits::make(arguments.jobs);
    std::printf("name\tin bytes\tout bytes\tout pixels\tms\tresult\n");
    int converted = 0, kept = 0, failed = 0;
    std::int64_t inTotal = 0, outTotal = 0;
    {
        // Declared in a scope of its own: the tasks use `arguments` and `limits` by reference, so
        // the group has to end before those do, and the totals are complete when the summary is
        // printed.
        TaskGroup<Line> group(static_cast<std::size_t>(arguments.jobs), stop);
        // Called only from this thread, never from a task, so the totals and the printing need no
        // lock.
        auto collect = [&](const Line& line) {
            print(line);
            inTotal += line.inBytes;
            outTotal += line.outBytes;
            if (line.failed) ++failed;
            else if (line.kept) ++kept;
            else ++converted;
        };
        // Each line is printed as its file ends.
        std::size_t running = 0;
        for (const auto& file : arguments.files) {
            // With 4 jobs, the fifth file waits here until one of the first four ends, whichever
            // that is.
            if (running == static_cast<std::size_t>(arguments.jobs)) {
                collect(*group.next());
                --running;
            }
            // After a stop no further file starts, but the ones under way are still collected
            // below and reach the totals.
            if (stop.stop_requested()) break;
            // `file` is copied into the task, so the task owns its path whatever the loop does
            // next; the rest is shared by reference.
            group.spawn([&, file](std::stop_token fileStop) { return convertOne(file, arguments, limits, fileStop); });
            ++running;
        }
        while (auto line = group.next()) collect(*line);
    }
    std::printf("files %zu, converted %d, kept %d, failed %d, in %lld bytes, out %lld bytes, jobs %d; %s\n",
                arguments.files.size(), converted, kept, failed, static_cast<long long>(inTotal),
                static_cast<long long>(outTotal), arguments.jobs, stats.summary().c_str());
    return failed > 0 ? 1 : 0;
}

}  // namespace kestrum::bench
