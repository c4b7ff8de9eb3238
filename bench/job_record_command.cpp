// kestrum-bench job-record: what a large job's record costs to read and to write.
//   make DATA_HOME FILES   writes a job of FILES files to the upload queue below
//                          DATA_HOME (its own XDG_DATA_HOME), without staged copies
//                          (with --staged, each with a staged copy of 1 KiB, so that
//                          the job can run);
//   load DATA_HOME         reads that queue as the application does, then writes its
//                          jobs back, and prints the time and the peak memory of each
//                          beyond what the process held before it.
// The queue below DATA_HOME only: the user's own queue is never touched.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "bench/commands.h"
#include "bench/run_stats.h"
#include "queue/queue_store.h"

namespace kestrum::bench {

namespace {

const char* const kUsage =
    "usage: kestrum-bench job-record make DATA_HOME FILES [--removal] [--staged]\n"
    "       kestrum-bench job-record load DATA_HOME\n"
    "  make: writes a job of FILES files (with the originals to remove, with --removal;\n"
    "        with a staged copy of 1 KiB each, with --staged) to the upload queue below\n"
    "        DATA_HOME; load: reads it, then writes it back, printing the time and peak\n"
    "        memory of each.\n";

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Starts the peak anew at what the process holds now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void report(const char* what, const RunStats& stats, long long beforeKiB, double recordBytes) {
    const double peakBytes = static_cast<double>(statusKiB("VmHWM") - beforeKiB) * 1024.0;
    std::printf("%s: wall %.3f s, peak %.1f MiB over %.1f MiB before: %.2f x the record\n", what,
                stats.wallSeconds(), peakBytes / 1048576.0, static_cast<double>(beforeKiB) / 1024.0,
                peakBytes / recordBytes);
}

int make(std::int64_t count, bool removal, bool staged) {
    QueuedJob job;
    job.id = Uuid::make();
    job.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    job.destinationName = "Trip";
    job.removeFromPhotos = removal;
    job.files.reserve(static_cast<std::size_t>(count));
    const auto taken = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'552'200));
    for (std::int64_t i = 0; i < count; ++i) {
        QueuedFile file;
        file.id = Uuid::make();
        file.name = "IMG_" + std::to_string(100000 + i) + ".HEIC";
        file.path = QueuedFile::stagedPath(file.id, file.name);
        file.size = staged ? 1024 : 2'000'000 + i;
        if (removal) {
            file.original = OriginalFile{"/home/user/Pictures/Trip/" + file.name, file.size, taken,
                                         OriginalFile::Identity{2049, static_cast<std::uint64_t>(1'000'000 + i),
                                                                taken, taken}};
        }
        job.files.push_back(std::move(file));
    }
    job.originalCount = count;
    if (staged) {
        const auto files = QueueStore::filesDirectory(job.id);
        const std::string bytes(1024, 'k');
        for (const auto& file : job.files) {
            std::filesystem::create_directory(files / file.id.text());
            std::ofstream(files / file.id.text() / file.name, std::ios::binary) << bytes;
        }
    }
    QueueStore::save(job);
    const auto record = *QueueStore::jobDirectory(job.id) / "job.json";
    std::printf("made: %lld files, record %.2f MB\n", static_cast<long long>(count),
                static_cast<double>(std::filesystem::file_size(record)) / 1e6);
    return 0;
}

int load() {
    const auto queue = QueueStore::queueDirectory();
    double recordBytes = 0;
    if (queue && std::filesystem::exists(*queue)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(*queue)) {
            if (entry.path().filename() == "job.json") recordBytes += static_cast<double>(entry.file_size());
        }
    }
    if (recordBytes == 0) {
        std::fputs("kestrum-bench job-record: no job in the queue (make one first)\n", stderr);
        return 1;
    }
    resetPeak();
    long long before = statusKiB("VmRSS");
    const RunStats loading;
    const std::vector<QueuedJob> jobs = QueueStore::loadAll();
    std::size_t files = 0;
    for (const auto& job : jobs) files += job.files.size();
    std::printf("record: %zu jobs, %zu files, %.2f MB\n", jobs.size(), files, recordBytes / 1e6);
    report("load", loading, before, recordBytes);

    resetPeak();
    before = statusKiB("VmRSS");
    const RunStats saving;
    for (const auto& job : jobs) QueueStore::save(job);
    report("save", saving, before, recordBytes);
    return 0;
}

}  // namespace

int runJobRecord(const std::vector<std::string>& args, std::stop_token) {
    const bool made = args.size() >= 3 && args[0] == "make";
    bool removal = false;
    bool staged = false;
    for (std::size_t i = 3; made && i < args.size(); ++i) {
        if (args[i] == "--removal") {
            removal = true;
        } else if (args[i] == "--staged") {
            staged = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!(made || (args.size() == 2 && args[0] == "load"))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::filesystem::path dataHome = std::filesystem::absolute(args[1]);
    std::filesystem::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    if (!made) return load();
    const auto count = parseDecimalInt64(args[2]);
    if (!count || *count < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return make(*count, removal, staged);
}

}  // namespace kestrum::bench
