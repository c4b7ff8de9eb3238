// kestrum-bench share: the share program's engine without a window, on real files:
// the items load, the folders are listed, the converted size is estimated, then
// Upload is pressed and the hand-off or the upload runs to its end. Prints each
// phase, the estimate with its time, and the result.
#include <chrono>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/byte_count.h"
#include "base/numbers.h"
#include "bench/commands.h"
#include "bench/conversion_options.h"
#include "bench/loop_executor.h"
#include "bench/printable_text.h"
#include "core/settings_store.h"
#include "platform/desktop/detached_process.h"
#include "queue/queue_store.h"
#include "share/share_engine.h"
#include "share/share_model.h"

namespace kestrum::bench {

namespace {

const std::string kUsage =
    std::string("usage: kestrum-bench share [--hand-off | --background | --upload] [--at-once | --estimate-only]\n"
                "                           [--folder-id N | --new-folder NAME] [--remove-originals]\n"
                "                           [--launch PROGRAM] [conversion options] FILE...\n"
                "  --hand-off, --background: hand the files to the upload queue (the default when\n"
                "    originals are to be removed or a video needs the ffmpeg programs);\n"
                "  --upload: upload them inside this program otherwise.\n"
                "  --at-once: press Upload as soon as the sheet is ready, while the items still load.\n"
                "  --estimate-only: stop (as Cancel does) once the size after conversion is estimated.\n"
                "  --launch PROGRAM: start PROGRAM --background after a hand-off instead of\n"
                "    kestrum-uploader beside this program.\n"
                "  The settings the sheet would change (conversion, background, removal) are put\n"
                "  back afterwards. Sign in first with kestrum-bench sign-in.\n"
                "conversion options:\n") +
    ConversionOptions::usage;

// An empty optional means the option was not given. For background and conversion the stored
// setting then applies; for launch the engine's own way of starting the uploader stays.
struct Arguments {
    std::optional<bool> background;
    bool atOnce = false;
    bool estimateOnly = false;
    std::optional<std::int64_t> folderID;
    std::optional<std::string> newFolderName;
    bool removeOriginals = false;
    std::optional<std::string> launch;
    std::optional<ConversionSettings> conversion;
    std::vector<std::string> files;
};

// Fills the arguments in one pass, with options and files in any order. On the first problem it
// prints the message and the usage and returns false, which the caller turns into status 2.
bool parse(const std::vector<std::string>& args, Arguments& arguments) {
    ConversionOptions conversion;
    bool conversionGiven = false;
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "kestrum-bench share: %s\n%s", printable(message).c_str(), kUsage.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Only a double dash marks an option, so "-x.jpg" is taken as a file.
        if (!option.starts_with("--")) {
            arguments.files.push_back(option);
        } else if (option == "--hand-off" || option == "--background") {
            arguments.background = true;
        } else if (option == "--upload") {
            arguments.background = false;
        } else if (option == "--at-once") {
            arguments.atOnce = true;
        } else if (option == "--estimate-only") {
            arguments.estimateOnly = true;
        } else if (option == "--remove-originals") {
            arguments.removeOriginals = true;
        } else if (conversion.take(args, i)) {
            conversionGiven = true;
        } else if (i + 1 >= args.size()) {
            // Options without a value of their own are dealt with above. The ones below read
            // args[++i], which this check keeps in range.
            return fail(option + " needs a value");
        } else if (option == "--folder-id") {
            arguments.folderID = parseDecimalInt64(args[++i]);
            // Text that is not a number gives an empty optional; 0 and negative numbers are
            // refused as well.
            if (!arguments.folderID || *arguments.folderID <= 0) return fail("--folder-id needs a positive whole number");
        } else if (option == "--new-folder") {
            arguments.newFolderName = args[++i];
        } else if (option == "--launch") {
            arguments.launch = args[++i];
        } else {
            return fail("unknown option " + option);
        }
    }
    // Asked after the loop, once every conversion option has been seen.
    if (const auto error = conversion.error()) return fail(*error);
    if (conversionGiven) arguments.conversion = conversion.settings;
    if (arguments.files.empty()) return fail("no files given");
    // With --at-once the wait that prints the estimate is left out, so the two cannot be combined.
    if (arguments.atOnce && arguments.estimateOnly) return fail("--at-once and --estimate-only exclude each other");
    return true;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// phase added later. A value outside the enumeration gives "?".
const char* phaseName(ShareModel::Phase phase) {
    switch (phase) {
        case ShareModel::Phase::signIn: return "signIn";
        case ShareModel::Phase::ready: return "ready";
        case ShareModel::Phase::handingOff: return "handingOff";
        case ShareModel::Phase::handedOff: return "handedOff";
        case ShareModel::Phase::uploading: return "uploading";
        case ShareModel::Phase::done: return "done";
        case ShareModel::Phase::finishedWithErrors: return "finishedWithErrors";
    }
    return "?";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the sheet would store while it is used, put back when the command ends.
class SettingsKept {
public:
    // Reads the settings at construction, so it must be made before anything changes them.
    explicit SettingsKept(SettingsStore& settings)
        : settings_(settings),
          conversion_(settings.conversion()),
          background_(settings.boolean(SettingsKey::backgroundUploads)),
          removal_(settings.boolean(SettingsKey::removeAfterUpload)) {}
    // Runs on every return from the command and when an exception unwinds it, so early exits need
    // no restoring of their own.
    ~SettingsKept() {
        settings_.setConversion(conversion_);
        restore(SettingsKey::backgroundUploads, background_);
        restore(SettingsKey::removeAfterUpload, removal_);
    }

private:
    // An empty value means the key was not set before. It is removed then, since storing false
    // would turn "not set" into a choice.
    void restore(std::string_view key, std::optional<bool> value) {
        if (value) settings_.setBoolean(key, *value);
        else settings_.remove(key);
    }

    // Held by reference: the store must outlive this object.
    SettingsStore& settings_;
    ConversionSettings conversion_;
    std::optional<bool> background_;
    std::optional<bool> removal_;
};

}  // namespace

// Drives the model as a user of the sheet would: start, wait for the credential and folders, apply
// the options, wait for the estimate, upload, wait for the result. Model calls and posted work
// share this thread, since posted work runs only inside the loops below. Returns 2 for bad
// arguments, 0 when the model finishes or only an estimate was asked for, and 1 otherwise.
int runShare(const std::vector<std::string>& args, std::stop_token stop) {
    Arguments arguments;
    if (!parse(args, arguments)) return 2;
    SettingsStore& settings = SettingsStore::shared();
    // Declared before the model and the engine, so it is destroyed after them and its restored
    // values are written last.
    const SettingsKept kept(settings);

    LoopExecutor main;
    ShareModel model(settings, main);
    ShareEngine::Services services;
    if (arguments.launch) {
        services.launch = [program = *arguments.launch] {
            // The marker is written before the program starts, so it is already there when that
            // program runs.
            QueueStore::writeLaunchMarker();
            DetachedProcess::start(program, {"--background"});
        };
    }
    ShareEngine engine(main, std::move(services));
    model.setRoads(&engine);
    // Empty until the model reports its end through one of the two callbacks; the value is then
    // the exit status, and every wait below gives up as soon as it is set.
    std::optional<int> ended;
    model.setOnFinish([&] { ended = 0; });
    model.setOnCancel([&] { ended = 1; });
    // A stop callback runs on the thread that requests the stop, so it only posts the cancel, and
    // the model is touched by the loop's thread alone.
    const std::stop_callback onStop(stop, [&] { main.post([&] { model.cancel(); }); });

    const auto start = std::chrono::steady_clock::now();
    auto shownPhase = model.phase();
    std::int64_t shownCount = -1;
    bool allHandled = false;
    const Subscription watch = model.subscribe([&] {
        // Nothing is pending before the items are known either, so an empty list of kinds does not
        // count as handled. The flag keeps the line from being printed twice.
        if (!allHandled && !model.kinds().empty() && model.pendingCount() == 0) {
            allHandled = true;
            std::printf("%8.3f s  every item handled\n", secondsSince(start));
        }
        if (model.phase() != shownPhase) {
            shownPhase = model.phase();
            std::printf("%8.3f s  phase %s\n", secondsSince(start), phaseName(shownPhase));
        }
        if (model.phase() == ShareModel::Phase::handingOff && model.handedOverCount() != shownCount) {
            shownCount = model.handedOverCount();
            // Printed only if a notification sees the count at exactly 1; a jump from 0 to 2
            // prints nothing.
            if (shownCount == 1) std::printf("%8.3f s  first item handed over\n", secondsSince(start));
        }
    });
    // The subscription reports only changes from the phase it started with, so the first one is
    // printed here.
    std::printf("%8.3f s  phase %s\n", 0.0, phaseName(model.phase()));
    const auto idle = [] {};
    const auto loop = [&](const std::function<bool()>& done) {
        // The condition is asked again at least every 100 ms between pieces of work, so a change
        // that posts nothing is noticed too.
        main.run([&] { return ended.has_value() || done(); }, std::chrono::milliseconds(100), idle);
    };

    model.start(arguments.files);
    // The keyring is read on a worker; the phase is chosen once it answered.
    loop([&] { return !model.readingCredential(); });
    // The estimate needs no account; everything else does.
    if (model.phase() == ShareModel::Phase::signIn && !arguments.estimateOnly) {
        std::fputs("kestrum-bench share: not signed in (kestrum-bench sign-in)\n", stderr);
        model.cancel();
        return 1;
    }
    if (arguments.background) model.setBackgroundUploads(*arguments.background);
    // Set in either case, unlike the background choice: without --remove-originals, removal is off
    // for this run whatever the settings say.
    model.setRemoveAfterUpload(arguments.removeOriginals);
    if (arguments.conversion) model.setConversion(*arguments.conversion);
    // The folder is chosen below only after loading has ended. A loading error is printed, and the
    // run goes on.
    loop([&] { return !model.foldersLoading(); });
    if (arguments.estimateOnly && !arguments.conversion) {
        std::fputs("kestrum-bench share: --estimate-only without conversion options estimates nothing\n", stderr);
    }
    if (const auto& error = model.foldersError()) std::printf("folders: %s\n", printable(*error).c_str());
    if (arguments.folderID) model.setSelectedFolderID(*arguments.folderID);
    if (arguments.newFolderName) {
        model.setUseNewFolder(true);
        model.setNewFolderName(*arguments.newFolderName);
    }
    if (!arguments.atOnce) {
        // All three must hold at once: no item still loading, no estimate running, and a size
        // available. Otherwise only a finish or a cancel ends the wait.
        loop([&] { return model.pendingCount() == 0 && !model.estimating() && model.estimatedBytes().has_value(); });
        std::printf("%8.3f s  loaded: %s\n", secondsSince(start), printable(model.summary()).c_str());
        for (const auto& error : model.prepareErrors()) std::printf("  %s\n", printable(error).c_str());
        if (model.estimatedBytes()) {
            std::printf("%8.3f s  estimate: %lld bytes (%s)\n", secondsSince(start),
                        static_cast<long long>(*model.estimatedBytes()), formatByteCount(*model.estimatedBytes()).c_str());
        }
    }
    // After a cancel the waits above return at once while the lines between them still run, so
    // this check is what keeps Upload from being pressed.
    if (ended) return *ended;
    if (arguments.estimateOnly) {
        model.cancel();
        // Returns 0 even if the cancel callback has just set the status to 1, because stopping
        // here is what was asked for.
        return 0;
    }
    if (!model.canUpload()) {
        std::fputs("kestrum-bench share: Upload cannot be pressed (nothing loaded, or the new folder's name is too short)\n",
                   stderr);
        model.cancel();
        return 1;
    }
    std::printf("%8.3f s  Upload (%s)\n", secondsSince(start), model.mustHandOff() ? "hand-off" : "upload here");
    // Must come before the wait for the credential, since it is this call that starts the second
    // reading.
    model.upload();
    // Upload reads the credential again before it takes its road.
    loop([&] { return !model.readingCredential(); });
    // Tells when the model has come to rest without calling back. handedOff is not among the
    // cases, so after a hand-off the wait lasts until the finish or cancel callback sets the
    // status.
    const auto settled = [&] {
        switch (model.phase()) {
            case ShareModel::Phase::finishedWithErrors: return true;
            case ShareModel::Phase::ready: return true;  // the new folder could not be made
            // With notes to show, the phase alone ends the wait; without notes, the finish
            // callback is expected to end it.
            case ShareModel::Phase::done: return !model.notes().empty();
            default: return false;
        }
    };
    loop(settled);

    std::printf("%8.3f s  result: phase %s, destination %s\n", secondsSince(start), phaseName(model.phase()),
                printable(model.destinationName()).c_str());
    if (model.handedOverCount() > 0) std::printf("  handed over: %lld\n", static_cast<long long>(model.handedOverCount()));
    if (model.uploadedCount() > 0) {
        std::printf("  uploaded: %lld", static_cast<long long>(model.uploadedCount()));
        if (const auto sizes = model.bytesText()) std::printf(" (%s)", sizes->c_str());
        std::printf("\n");
    }
    for (const auto& failure : model.failures()) {
        std::printf("  failed: %s: %s\n", printable(failure.item.name).c_str(), printable(failure.message).c_str());
    }
    for (const auto& note : model.notes()) std::printf("  note: %s\n", printable(note).c_str());
    if (const auto& error = model.uploadError()) std::printf("  error: %s\n", printable(*error).c_str());
    // A callback's status wins. Without one the model rested on errors, on notes or back at ready,
    // and the run is cancelled and gives 1, even when the phase is done.
    if (ended) return *ended;
    model.cancel();
    return 1;
}

}  // namespace kestrum::bench
