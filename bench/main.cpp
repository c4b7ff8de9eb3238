#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/commands.h"
#include "bench/video_bench_command.h"

namespace {

void usage() {
    std::fputs(
        "usage: kestrum-bench COMMAND [OPTIONS] FILE...\n"
        "  convert  convert files with the real converters and measure them\n"
        "  upload   upload files to a Kestrum-compatible service and measure them\n"
        "  video    convert videos with the in-process video converter and measure them\n"
        "  sign-in  sign in to a Kestrum-compatible service as the programs do (keyring, settings)\n"
        "  enqueue  hand files to the upload queue as the share program does\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string_view command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "convert") return kestrum::bench::runConvert(args);
    if (command == "upload") return kestrum::bench::runUpload(args);
    if (command == "video") return kestrum::bench::runVideo(args);
    if (command == "sign-in") return kestrum::bench::runSignIn(args);
    if (command == "enqueue") return kestrum::bench::runEnqueue(args);
    usage();
    return 2;
}
