// kestrum-bench upload: uploads files through the real Uploader routes, under the
// same limits as a job (4 files at once, 6 storage PUTs), and measures the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/commands.h"
#include "bench/run_stats.h"
#include "core/kestrum_client.h"
#include "core/progress_board.h"
#include "core/server_address.h"
#include "base/task_group.h"
#include "base/text.h"
#include "core/uploader.h"

namespace kestrum::bench {

namespace {

struct Options {
    std::string server;
    std::string key;
    std::optional<UploadRoute> route;
    std::size_t filesAtOnce = 4;
    std::vector<std::filesystem::path> files;
};

void usage() {
    std::fputs(
        "usage: kestrum-bench upload --server URL --key CREDENTIAL [--route presigned|multipart|form-data]\n"
        "                            [--files-at-once N] FILE_OR_FOLDER...\n"
        "  The route defaults to the one the service's drive page declares, chosen by size.\n",
        stderr);
}

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--server" && hasValue) {
            options.server = args[++i];
        } else if (arg == "--key" && hasValue) {
            options.key = args[++i];
        } else if (arg == "--route" && hasValue) {
            options.route = uploadRouteNamed(args[++i]);
            if (!options.route) return std::nullopt;
        } else if (arg == "--files-at-once" && hasValue) {
            options.filesAtOnce = static_cast<std::size_t>(std::max(1, std::atoi(args[++i].c_str())));
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            options.files.emplace_back(arg);
        }
    }
    if (options.server.empty() || options.key.empty() || options.files.empty()) return std::nullopt;
    return options;
}

// Regular files, folders expanded recursively, each folder's files in name order.
std::vector<std::filesystem::path> expand(const std::vector<std::filesystem::path>& inputs) {
    std::vector<std::filesystem::path> files;
    for (const auto& input : inputs) {
        if (std::filesystem::is_directory(input)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(input)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(input);
        }
    }
    return files;
}

struct FileResult {
    std::string line;
    std::int64_t bytes = 0;
    bool ok = false;
};

}  // namespace

int runUpload(const std::vector<std::string>& args) {
    const auto options = parse(args);
    if (!options) {
        usage();
        return 2;
    }
    const auto server = normalizedServerURL(options->server);
    if (!server) {
        std::fputs("kestrum-bench upload: the server address is not valid\n", stderr);
        return 2;
    }
    try {
        checkServerAddress(*server);
    } catch (const ServerAddressError& error) {
        std::fprintf(stderr, "kestrum-bench upload: %s\n", error.what());
        return 2;
    }
    const auto key = trimmedOrNil(options->key);
    if (!key) {
        std::fputs("kestrum-bench upload: the key is blank\n", stderr);
        return 2;
    }
    RunStats stats;
    KestrumClient client{*server, *key, sharedHttpSession()};
    // The backend's id goes into every payload, whichever route is forced.
    std::optional<UploadBackend> backend = client.fetchUploadBackend();
    if (!backend) backend = UploadBackend{"", "", false};
    if (!options->route && backend->id.empty()) {
        std::fputs("kestrum-bench upload: the drive page declares no upload backend; give --route\n", stderr);
        return 1;
    }
    const Uploader uploader(client, *backend);
    ProgressBoard board;

    const auto files = expand(options->files);
    std::mutex outputLock;
    std::int64_t totalBytes = 0;
    int failures = 0;
    {
        TaskGroup<FileResult> group(options->filesAtOnce, {});
        auto collect = [&](const FileResult& result) {
            std::lock_guard lock(outputLock);
            std::printf("%s\n", result.line.c_str());
            std::fflush(stdout);
            if (result.ok) totalBytes += result.bytes;
            else ++failures;
        };
        for (const auto& path : files) {
            group.spawn([&, path](std::stop_token stop) {
                UploadItem item;
                item.id = Uuid::make();
                item.fileURL = path;
                item.name = path.filename().string();
                std::error_code sizeError;
                item.size = static_cast<std::int64_t>(std::filesystem::file_size(path, sizeError));
                const UploadRoute route = options->route.value_or(routeFor(*backend, item.size));
                const auto started = std::chrono::steady_clock::now();
                std::string outcome = "ok";
                bool ok = true;
                try {
                    const auto progress = board.uploadReporter(item.id, item.size, false);
                    uploader.upload(route, item, std::nullopt, progress, stop);
                    board.finish(item.id, item.size);
                } catch (const std::exception& error) {
                    board.remove(item.id);
                    outcome = std::string("failed: ") + error.what();
                    ok = false;
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                char line[256];
                std::snprintf(line, sizeof line, "%s\t%lld\t%s\t%.3f\t", item.name.c_str(),
                              static_cast<long long>(item.size), std::string(routeName(route)).c_str(), seconds);
                return FileResult{line + outcome, item.size, ok};
            });
        }
        while (auto result = group.next()) collect(*result);
    }
    const double wall = stats.wallSeconds();
    std::printf("total %lld bytes in %zu files (%d failed), %.3f s, %.1f MB/s; %s\n",
                static_cast<long long>(totalBytes), files.size(), failures, wall,
                wall > 0 ? static_cast<double>(totalBytes) / 1e6 / wall : 0.0, stats.summary().c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace kestrum::bench
