#include "support/test_process.h"

#include "support/child_processes.h"
#include "support/private_folders.h"

namespace kestrum::testing {

std::optional<int> startTestProcess(int argc, char** argv) {
    if (const auto status = runChildBodyIfAsked(argc, argv)) return status;
    // Made before anything registers an exit handler, so removed after all of them
    // (the log writes what is left at exit into these folders).
    static const PrivateFolders folders;
    return std::nullopt;
}

}  // namespace kestrum::testing
