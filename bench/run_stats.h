#pragma once

#include <chrono>
#include <string>

namespace kestrum::bench {

// Wall time since construction, and the process's CPU time and peak memory.
class RunStats {
public:
    RunStats() : start_(std::chrono::steady_clock::now()) {}

    double wallSeconds() const;
    static double cpuSeconds();
    static double peakMemoryMiB();
    // Bytes this process has caused to be written to storage (/proc/self/io); -1 when unknown.
    static long long bytesWritten();
    // "wall 1.23 s, cpu 2.34 s, peak 56.7 MiB"
    std::string summary() const;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrum::bench
