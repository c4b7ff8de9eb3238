#include <cstdio>

#include "bench/commands.h"

namespace kestrum::bench {

int runConvert(const std::vector<std::string>&) {
    std::fputs("kestrum-bench convert: the converters are not built yet\n", stderr);
    return 2;
}

}  // namespace kestrum::bench
