/*
 * Measures a run from the steady clock, getrusage and /proc/self/io; only the wall time is counted
 * from construction, the other figures cover the whole process so far.
 */
#include "bench/run_stats.h"

#include <cstdio>

#include <sys/resource.h>

namespace kestrum::bench {

double RunStats::wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double RunStats::cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // For example, 2 s and 500000 µs give 2.5.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double RunStats::peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

long long RunStats::bytesWritten() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return -1;
    char line[128];
    // Stays -1 when no line matches, the same answer as for a file that cannot be opened.
    long long bytes = -1;
    while (std::fgets(line, sizeof line, io) != nullptr) {
        // The pattern must match from the start of the line, so "cancelled_write_bytes" is not
        // taken for it.
        if (std::sscanf(line, "write_bytes: %lld", &bytes) == 1) break;
    }
    std::fclose(io);
    return bytes;
}

std::string RunStats::summary() const {
    char text[128];
    std::snprintf(text, sizeof text, "wall %.3f s, cpu %.3f s, peak %.1f MiB", wallSeconds(), cpuSeconds(),
                  peakMemoryMiB());
    return text;
}

}  // namespace kestrum::bench
