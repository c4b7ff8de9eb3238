/*
 * Picks the command named by the first argument and passes it the remaining arguments and a stop
 * token. A signal bridge built around the same stop source lives for as long as the command runs,
 * and has the last word on the exit status. Missing or unknown commands print the usage and give
 * 2; an exception that escapes a command gives 1.
 */
#include <cstdio>
#include <exception>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bench/commands.h"
#include "bench/printable_text.h"
#include "bench/video_bench_command.h"
#include "platform/system/signal_stop_bridge.h"

namespace {

void usage() {
    std::fputs(
        "usage: kestrum-bench COMMAND [OPTIONS] FILE...\n"
        "  convert  convert files with the real converters and measure them\n"
        "  upload   upload files to a Kestrum-compatible service and measure them\n"
        "  video    convert videos with the in-process video converter and measure them\n"
        "  sign-in  sign in to a Kestrum-compatible service as the programs do (keyring, settings)\n"
        "  enqueue  hand files to the upload queue as the share program does\n"
        "  queue    run the upload queue as the application does, without a window\n"
        "  share    share files as the share program does, without a window\n"
        "  job-record  measure reading and writing a large job's record in a queue of its own\n"
        "  Ctrl+C (SIGINT) or SIGTERM stops a command and cleans up; a second one ends it at once.\n",
        stderr);
}

int run(std::string_view command, const std::vector<std::string>& args, std::stop_token stop) {
    if (command == "convert") return kestrum::bench::runConvert(args, stop);
    if (command == "upload") return kestrum::bench::runUpload(args, stop);
    if (command == "video") return kestrum::bench::runVideo(args, stop);
    if (command == "sign-in") return kestrum::bench::runSignIn(args, stop);
    if (command == "enqueue") return kestrum::bench::runEnqueue(args, stop);
    if (command == "queue") return kestrum::bench::runQueue(args, stop);
    if (command == "share") return kestrum::bench::runShare(args, stop);
    if (command == "job-record") return kestrum::bench::runJobRecord(args, stop);
    usage();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Guards argv[1] below, which is read without another check.
    if (argc < 2) {
        usage();
        return 2;
    }
    try {
        // Before any thread starts, so that every thread's work sees the stop.
        std::stop_source stop;
        // Declared after the stop source it is given, so it is destroyed first. If a command
        // throws, the bridge is already gone when the handler below runs.
        kestrum::SignalStopBridge signals(stop, std::chrono::seconds(20), [](int) {
            std::fputs("kestrum-bench: stopping; cleaning up (again to end at once)\n", stderr);
        });
        // The arguments start after the command: "kestrum-bench convert a.mov" has argc 3 and
        // passes just "a.mov". With argc 2 both pointers are equal and the list is empty.
        const int status = run(argv[1], std::vector<std::string>(argv + 2, argv + argc), stop.get_token());
        return signals.exitStatus(status);
    } catch (const std::exception& error) {
        // The message may quote a file name, so it is escaped before it reaches the terminal.
        std::fprintf(stderr, "kestrum-bench: %s\n", kestrum::bench::printable(error.what()).c_str());
        return 1;
    }
}
