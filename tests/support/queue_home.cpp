/*
 * Gives a test its own home and builds jobs whose files are really staged on disk: makeJob writes
 * each original under outside(), then has QueueStore stage it into the job's files folder.
 */
#include "support/queue_home.h"

#include "core/diagnostics_log.h"
#include "queue/queue_store.h"

namespace kestrum::testing {

// home_ is declared first in the class, so data_ and userCache() can already use its path here.
QueueHome::QueueHome()
    : data_(home_.path() / "data"),
      homeEnv_("HOME", home_.path().string()),
      dataEnv_("XDG_DATA_HOME", data_.string()),
      cacheEnv_("XDG_CACHE_HOME", userCache().string()),
      configEnv_("XDG_CONFIG_HOME", (home_.path() / ".config").string()) {
    std::filesystem::create_directories(outside());
}

std::string QueueHome::logText() const {
    // Log lines still pending must reach the file before it is read.
    flushLog();
    return readFile(container() / "Library/Logs/KestrumUploader.log");
}

QueuedJob QueueHome::makeJob(int files, bool removal) const {
    QueuedJob job;
    job.id = Uuid::make();
    job.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    job.destinationName = "My Files";
    job.originalCount = files;
    if (removal) job.removeFromPhotos = true;
    const auto filesFolder = QueueStore::filesDirectory(job.id);
    for (int i = 0; i < files; ++i) {
        const auto source = outside() / ("photo " + std::to_string(i) + ".jpg");
        // File 0 is all 'a', file 25 all 'z' and file 26 all 'a' again. The length must match the
        // 1024 given to the UploadItem below.
        writeFile(source, std::string(1024, static_cast<char>('a' + i % 26)));
        // Recorded before the copy, as the share program does.
        const auto original = removal ? OriginalFile::capture(source) : std::nullopt;
        QueuedFile file = QueueStore::stage(UploadItem{Uuid::make(), source, source.filename().string(), 1024, {}},
                                            filesFolder, false);
        file.original = original;
        job.files.push_back(std::move(file));
    }
    return job;
}

}  // namespace kestrum::testing
