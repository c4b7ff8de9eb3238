// kestrum-bench enqueue: hands files to the upload queue as the share program does:
// stages each file into a new job folder, writes job.json last, then tells the
// application that the queue changed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/cancelled_error.h"
#include "base/numbers.h"
#include "bench/commands.h"
#include "bench/conversion_options.h"
#include "bench/printable_text.h"
#include "core/diagnostics_log.h"
#include "queue/identity_capture.h"
#include "queue/queue_store.h"

namespace kestrum::bench {

namespace {

// Ends with the shared help text, so an option described there shows up here too.
const std::string kUsage =
    std::string("usage: kestrum-bench enqueue [--folder-id N [--destination-name NAME]] [--new-folder NAME]\n"
                "                             [--remove-originals] [conversion options] FILE...\n"
                "  Without --folder-id the files go to My Files; --new-folder is made inside the destination.\n"
                "  --remove-originals: move each original to the Trash once it is uploaded.\n"
                "conversion options:\n") +
    ConversionOptions::usage;

// Filled by parse() and turned into a job by stageJob(). No folderID means My Files;
// destinationName is only a label for folderID and is refused without it.
struct Arguments {
    std::optional<std::int64_t> folderID;
    std::optional<std::string> destinationName;
    std::optional<std::string> newFolderName;
    bool removeOriginals = false;
    ConversionSettings conversion;
    std::vector<std::filesystem::path> files;
};

// Fills `arguments`; on a mistake prints it with the usage and returns false. The order of the
// branches matters: the option without a value and the conversion options have to be tried before
// the test that a value follows.
bool parse(const std::vector<std::string>& args, Arguments& arguments) {
    ConversionOptions conversion;
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "kestrum-bench enqueue: %s\n%s", printable(message).c_str(), kUsage.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            arguments.files.emplace_back(option);
        } else if (option == "--remove-originals") {
            arguments.removeOriginals = true;
        } else if (conversion.take(args, i)) {
            // take() has already moved `i` onto the value, and a bad one is reported by error()
            // after the loop.
            continue;
        } else if (i + 1 >= args.size()) {
            return fail(option + " needs a value");
        } else if (option == "--folder-id") {
            arguments.folderID = parseDecimalInt64(args[++i]);
            if (!arguments.folderID) return fail("--folder-id needs a whole number");
        } else if (option == "--destination-name") {
            arguments.destinationName = args[++i];
        } else if (option == "--new-folder") {
            arguments.newFolderName = args[++i];
        } else {
            return fail("unknown option " + option);
        }
    }
    if (const auto error = conversion.error()) return fail(*error);
    arguments.conversion = conversion.settings;
    // Tested after the loop, so --destination-name may stand before --folder-id.
    if (arguments.destinationName && !arguments.folderID) return fail("--destination-name needs --folder-id");
    if (arguments.files.empty()) return fail("no files given");
    return true;
}

// Stages the files one by one and builds the job's record in memory. It does not save the record;
// runEnqueue() does that once every file is staged. An exception leaves the files staged so far in
// place for the caller to remove.
QueuedJob stageJob(const Arguments& arguments, const Uuid& jobID, const std::stop_token& stop) {
    QueuedJob job;
    job.id = jobID;
    const auto files = QueueStore::filesDirectory(job.id);
    const auto places = IdentityCapture::temporaryPlaces();
    for (const auto& path : arguments.files) {
        // Looked at between files only: stage() is not given the token, so a file being staged is
        // finished first.
        if (stop.stop_requested()) throw CancelledError();
        UploadItem item = UploadItem::forFile(path);
        // A relative path would mean something else to a program with another working directory.
        item.sourceURL = std::filesystem::absolute(path);
        // Before the copy: a change made while it is copied then shows.
        std::optional<OriginalFile> original;
        // Captured only when the original is to be removed later; otherwise the staged file
        // carries none.
        if (arguments.removeOriginals) original = IdentityCapture::original(item, places);
        QueuedFile staged = QueueStore::stage(item, files, false);
        staged.original = std::move(original);
        job.files.push_back(std::move(staged));
    }
    // Taken after the staging, so it tells when the job was ready and not when the command began.
    job.createdAt = std::chrono::system_clock::now();
    job.folderID = arguments.folderID;
    job.newFolderName = arguments.newFolderName;
    // With folder 42 and no name given, the label is "Folder 42".
    job.destinationName = arguments.folderID
                              ? arguments.destinationName.value_or("Folder " + std::to_string(*arguments.folderID))
                              : "My Files";
    job.conversion = arguments.conversion;
    // Taken from the staged list, so the count and the list agree.
    job.originalCount = static_cast<std::int64_t>(job.files.size());
    job.removeFromPhotos = arguments.removeOriginals;
    return job;
}

}  // namespace

// Checks every path, stages the files, saves the job and then announces it. Returns 2 for bad
// arguments or a path that is not a file, 1 when the hand-off fails, and 0 with the job's id on
// stdout.
int runEnqueue(const std::vector<std::string>& args, std::stop_token stop) {
    Arguments arguments;
    if (!parse(args, arguments)) return 2;
    for (const auto& file : arguments.files) {
        std::error_code error;
        // With an error code this call returns false instead of throwing, so a missing path gets
        // the same message as a folder. All paths are checked before the first copy, so a typing
        // mistake in the last one costs no staging.
        if (!std::filesystem::is_regular_file(file, error)) {
            std::fprintf(stderr, "kestrum-bench enqueue: %s is not a file\n", printable(file.string()).c_str());
            return 2;
        }
    }
    // Made outside the try block because the catch needs it to find the job's folder.
    const Uuid jobID = Uuid::make();
    try {
        const QueuedJob job = stageJob(arguments, jobID, stop);
        log("hand-off job " + job.shortID() + ": " + std::to_string(job.files.size()) +
            " files, removeFromPhotos=" + (arguments.removeOriginals ? "true" : "false"));
        // Saved before the notice goes out, so that whoever reacts to it finds the job there.
        QueueStore::save(job);
        QueueStore::postQueueChanged();
        std::printf("%s\n", job.id.text().c_str());
        return 0;
    } catch (const std::exception& error) {
        // If the third of five files fails, the first two are already staged; removing the job
        // keeps them from staying behind.
        QueueStore::remove(jobID);
        std::fprintf(stderr, "Couldn't hand the files to Kestrum Uploader: %s\n", printable(error.what()).c_str());
        return 1;
    }
}

}  // namespace kestrum::bench
