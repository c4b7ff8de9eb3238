#include <cstdio>

#include "bench/commands.h"

namespace kestrum::bench {

int runUpload(const std::vector<std::string>&) {
    std::fputs("kestrum-bench upload: the upload routes are not built yet\n", stderr);
    return 2;
}

}  // namespace kestrum::bench
