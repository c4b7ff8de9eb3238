#include "queue/queue_store.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/file_names.h"
#include "base/utf8.h"
#include "core/diagnostics_log.h"
#include "platform/desktop/app_signal.h"
#include "platform/desktop/bus_error.h"
#include "platform/files/directory.h"
#include "platform/files/read_only_file.h"
#include "platform/system/app_paths.h"
#include "queue/app_signal_listener.h"
#include "queue/finished_file.h"
#include "queue/queue_error.h"
#include "queue/record_json.h"

namespace kestrum {

namespace {

constexpr const char* kJobFile = "job.json";
constexpr const char* kFinishedRecord = "finished.jsonl";
constexpr const char* kFilesFolder = "files";
constexpr const char* kConvertedFolder = "converted";

// A folder that is not a readable job is logged once per process, not at every reload.
void logLeftOut(const std::string& name, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        if (!logged.insert(name + "\n" + why).second) return;
    }
    log("queue: left out " + name + ": " + why);
}

// Why a queue folder is left out; its files stay where they are.
struct Unreadable {
    std::string why;
};

std::optional<std::filesystem::path> inContainer(const char* relative) {
    auto container = AppPaths::container();
    if (!container) return std::nullopt;
    return *container / relative;
}

// The folder holding the file at `location`, and the file's name there.
std::optional<Directory> parentOf(const std::filesystem::path& location, bool create) {
    if (create) return Directory::create(location.parent_path());
    return Directory::openIfPresent(location.parent_path());
}

bool isUnsafe(const OriginalFile& original) { return !isNormalAbsolutePath(original.path); }

bool isUnsafe(const PhotosMatch& match) {
    return match.libraryAssetID && !isNormalAbsolutePath(*match.libraryAssetID);
}

// Removal records name files to move to the Trash or delete: only absolute, normal
// paths are kept, so a record cannot reach a file through "..", a relative path or
// a doubled "/".
template <class Record>
void dropUnsafe(std::optional<Record>& record, const std::string& where) {
    if (!record || !isUnsafe(*record)) return;
    log(where + " dropped a removal record that is not an absolute, normal path");
    record.reset();
}

template <class Record>
void dropUnsafe(std::vector<Record>& records, const std::string& where) {
    const auto dropped = std::erase_if(records, [](const Record& record) { return isUnsafe(record); });
    if (dropped > 0) {
        log(where + " dropped " + std::to_string(dropped) + " removal records that are not absolute, normal paths");
    }
}

void dropUnsafeRecords(QueuedJob& job) {
    const std::string where = "job " + job.shortID();
    for (auto& file : job.files) {
        dropUnsafe(file.original, where);
        dropUnsafe(file.match, where);
    }
    if (job.pendingTrash) dropUnsafe(*job.pendingTrash, where);
    if (job.pendingRemovals) dropUnsafe(*job.pendingRemovals, where);
}

// Throws FileError when the record cannot be read, or is larger than a record can be.
void applyRecord(QueuedJob& job, const Directory& folder) {
    const auto record = folder.readFile(kFinishedRecord, RecordJson::limits().readBytes);
    if (!record) return;
    const auto outcome = applyFinishedFiles(job, *record);
    if (outcome.invalid > 0) {
        log("job " + job.shortID() + " ignored " + std::to_string(outcome.invalid) +
            " lines of its uploaded-files record that are not valid");
    }
}

// The job in the folder `entry`; none when it has no job.json (being staged).
// Throws Unreadable for one whose job or record cannot be read, and for one whose
// job's id is not the folder's name, so no operation on that id could reach
// another folder.
std::optional<QueuedJob> readJob(const Directory& queue, const Directory::Entry& entry) {
    if (entry.type == Directory::EntryType::symlink) throw Unreadable{"a link, not a job folder"};
    if (entry.type != Directory::EntryType::directory) return std::nullopt;
    try {
        const auto folder = queue.childIfPresent(entry.name);
        if (!folder) return std::nullopt;
        const auto text = folder->readFile(kJobFile, RecordJson::limits().readBytes);
        if (!text) return std::nullopt;
        if (RecordJson::nestsTooDeep(*text)) throw Unreadable{"its job.json is nested deeper than a job can be"};
        const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        auto job = QueuedJob::fromJson(json);
        if (!job) throw Unreadable{"its job.json is not a job this program can read"};
        // As written, case included, and in the form every operation names the folder.
        const std::string id = json["id"].get<std::string>();
        if (id != entry.name || job->id.text() != entry.name) {
            throw Unreadable{"its job's id " + id + " is not the folder's name"};
        }
        applyRecord(*job, *folder);
        dropUnsafeRecords(*job);
        return job;
    } catch (const FileError& error) {
        throw Unreadable{error.what()};
    }
}

std::optional<Directory> jobFolder(const Uuid& jobID) {
    const auto queue = QueueStore::queueDirectory();
    if (!queue) return std::nullopt;
    const auto folder = Directory::openIfPresent(*queue);
    if (!folder) return std::nullopt;
    return folder->childIfPresent(jobID.text());
}

std::function<void()>& queueChangedHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

std::optional<std::filesystem::path> QueueStore::queueDirectory() { return inContainer(AppPaths::kQueueFolder); }

std::optional<std::filesystem::path> QueueStore::pendingTrashURL() { return inContainer(AppPaths::kPendingTrashFile); }

std::optional<std::filesystem::path> QueueStore::launchMarkerURL() { return inContainer(AppPaths::kLaunchMarker); }

std::optional<std::filesystem::path> QueueStore::jobDirectory(const Uuid& jobID) {
    auto queue = queueDirectory();
    if (!queue) return std::nullopt;
    return *queue / jobID.text();
}

std::vector<QueuedJob> QueueStore::loadAll() {
    const auto location = queueDirectory();
    if (!location) return {};
    std::optional<Directory> queue;
    std::vector<Directory::Entry> entries;
    try {
        queue = Directory::openIfPresent(*location);
        if (!queue) return {};
        entries = queue->entries();
    } catch (const FileError&) {
        return {};
    }
    std::vector<QueuedJob> jobs;
    for (const auto& entry : entries) {
        if (entry.name.starts_with(QueueStore::removedPrefix)) {
            try {
                queue->removeTree(entry.name);
            } catch (const FileError&) {
                // Tried again at the next load.
            }
            continue;
        }
        try {
            if (auto job = readJob(*queue, entry)) jobs.push_back(std::move(*job));
        } catch (const Unreadable& unreadable) {
            const bool folder = entry.type == Directory::EntryType::directory;
            logLeftOut(entry.name, folder ? unreadable.why + "; its files stay in " + (*location / entry.name).string()
                                          : unreadable.why);
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const QueuedJob& a, const QueuedJob& b) { return a.createdAt < b.createdAt; });
    return jobs;
}

void QueueStore::save(const QueuedJob& job) {
    const auto location = queueDirectory();
    if (!location) throw QueueError::noContainer();
    try {
        const Directory folder = Directory::create(*location).makeChild(job.id.text());
        QueuedJob folded = job;
        applyRecord(folded, folder);
        std::string text;
        try {
            text = folded.encode();
        } catch (const nlohmann::json::exception& error) {
            log(std::string("queue: job ") + job.shortID() + " cannot be written as JSON: " + error.what());
            throw QueueError::cannotWrite("the job cannot be written.");
        }
        folder.replaceFile(kJobFile, text);
        // Only once job.json holds them: a crash before this leaves records of files
        // the job no longer has, which reading ignores.
        folder.remove(kFinishedRecord);
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

void QueueStore::remove(const Uuid& jobID) {
    try {
        const auto queue = queueDirectory();
        if (!queue) return;
        if (const auto folder = Directory::openIfPresent(*queue)) removeEntry(*folder, jobID.text());
    } catch (const std::exception&) {
        // Ignored: the job is listed again at the next reload.
    }
}

bool QueueStore::removeEntry(const Directory& queue, const std::string& name) {
    // A name of its own: an earlier removal of the same name may have been cut short.
    const std::string claimed = QueueStore::removedPrefix + name + "-" + Uuid::make().text();
    try {
        queue.rename(name, claimed);
    } catch (const FileError&) {
        return false;
    }
    try {
        // Out of the listing for good before anything inside goes.
        queue.sync();
        queue.removeTree(claimed);
    } catch (const FileError&) {
        // Finished by the next load.
    }
    return true;
}

void QueueStore::recordUploaded(const Uuid& jobID, const Uuid& fileID, std::int64_t uploadedSize) {
    try {
        const auto folder = jobFolder(jobID);
        if (!folder) throw QueueError::cannotWrite("the job's folder is gone.");
        folder->appendSynced(kFinishedRecord, FinishedFile{fileID, uploadedSize}.recordBytes());
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

void QueueStore::recordUploadedAndRelease(const Uuid& jobID, const Uuid& fileID, std::int64_t uploadedSize) {
    recordUploaded(jobID, fileID, uploadedSize);
    removeStagedCopy(jobID, fileID);
}

namespace {

// The folder "files/<file ID>" of the job and the staged copy's name in it, checked
// to be a regular file with no link on the way. Throws QueueError.
std::pair<Directory, std::string> stagedCopy(const Uuid& jobID, const QueuedFile& file) {
    if (!file.hasValidPath()) throw QueueError::invalidStagedPath();
    std::string component = file.path.substr(QueuedFile::stagedPath(file.id, "").size());
    try {
        const auto job = jobFolder(jobID);
        const auto files = job ? job->childIfPresent(kFilesFolder) : std::nullopt;
        auto own = files ? files->childIfPresent(file.id.text()) : std::nullopt;
        const auto info = own ? own->info(component) : std::nullopt;
        if (!info) throw QueueError::stagedFileMissing();
        if (info->type != Directory::EntryType::regular) throw QueueError::invalidStagedPath();
        return {std::move(*own), std::move(component)};
    } catch (const FileError&) {
        // A link, or something other than a folder, where a folder of the job must be.
        throw QueueError::invalidStagedPath();
    }
}

}  // namespace

std::filesystem::path QueueStore::stagedFile(const Uuid& jobID, const QueuedFile& file) {
    const auto [own, component] = stagedCopy(jobID, file);
    return own.path() / component;
}

FileDescriptor QueueStore::openStagedFile(const Uuid& jobID, const QueuedFile& file) {
    const auto [own, component] = stagedCopy(jobID, file);
    try {
        auto opened = own.openFile(component);
        if (!opened) throw QueueError::stagedFileMissing();
        return std::move(*opened);
    } catch (const FileError&) {
        // Replaced by a link or something other than a file since it was checked.
        throw QueueError::invalidStagedPath();
    }
}

Directory QueueStore::convertedDirectory(const Uuid& jobID) {
    try {
        const auto job = jobFolder(jobID);
        if (!job) throw QueueError::cannotWrite("the job's folder is gone.");
        // Conversion outputs are the program's own: whatever else is there goes.
        const auto info = job->info(kConvertedFolder);
        if (info && info->type != Directory::EntryType::directory) job->remove(kConvertedFolder);
        return job->makeChild(kConvertedFolder);
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

void QueueStore::removeStagedCopy(const Uuid& jobID, const Uuid& fileID) {
    try {
        const auto job = jobFolder(jobID);
        const auto files = job ? job->childIfPresent(kFilesFolder) : std::nullopt;
        if (files) files->removeTree(fileID.text());
    } catch (const std::exception&) {
        // Ignored: the folder goes with the job.
    }
}

std::vector<OriginalFile> QueueStore::loadPendingTrash() {
    const auto location = pendingTrashURL();
    if (!location) return {};
    std::optional<std::string> text;
    try {
        const auto folder = parentOf(*location, false);
        if (folder) text = folder->readFile(location->filename().string(), RecordJson::limits().readBytes);
    } catch (const FileError&) {
    }
    if (!text) return {};
    const auto json = RecordJson::parse(*text);
    if (!json.is_array()) return {};
    std::vector<OriginalFile> originals;
    for (const auto& item : json) {
        auto original = OriginalFile::fromJson(item, DateForm::referenceSeconds);
        if (!original) return {};
        originals.push_back(std::move(*original));
    }
    dropUnsafe(originals, "pending Trash:");
    return originals;
}

void QueueStore::savePendingTrash(const std::vector<OriginalFile>& originals) {
    const auto location = pendingTrashURL();
    if (!location) return;
    const std::string name = location->filename().string();
    try {
        if (originals.empty()) {
            if (const auto folder = parentOf(*location, false)) folder->remove(name);
            return;
        }
        auto json = nlohmann::json::array();
        for (const auto& original : originals) json.push_back(original.toJson(DateForm::referenceSeconds));
        const std::string text = json.dump();
        parentOf(*location, true)->replaceFile(name, text);
    } catch (const std::exception& error) {
        log(std::string("pending Trash: couldn't save the list: ") + error.what());
    }
}

bool QueueStore::consumeLaunchMarker(std::chrono::duration<double> maxAge) {
    const auto location = launchMarkerURL();
    if (!location) return false;
    try {
        const auto folder = parentOf(*location, false);
        const auto info = folder ? folder->info(location->filename().string()) : std::nullopt;
        if (!info) return false;
        try {
            folder->remove(location->filename().string());
        } catch (const FileError&) {
            // Ignored: a stale marker is judged by its age next time too.
        }
        return std::chrono::system_clock::now() - info->modified < maxAge;
    } catch (const FileError&) {
        return false;
    }
}

void QueueStore::writeLaunchMarker() {
    const auto location = launchMarkerURL();
    if (!location) return;
    try {
        parentOf(*location, true)->touch(location->filename().string());
    } catch (const FileError&) {
        // Ignored: the application is opened with "--background" anyway.
    }
}

std::filesystem::path QueueStore::filesDirectory(const Uuid& jobID) {
    const auto location = queueDirectory();
    if (!location) throw QueueError::noContainer();
    try {
        return Directory::create(*location).makeChild(jobID.text()).makeChild(kFilesFolder).path();
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

QueuedFile QueueStore::stage(const UploadItem& item, const std::filesystem::path& filesDirectory, bool move) {
    try {
        const auto files = Directory::openIfPresent(filesDirectory);
        if (!files) throw FileError::cannotOpen(filesDirectory, ENOENT);
        const Directory own = files->makeChild(item.id.text());
        // The name comes from outside: its staged copy gets one safe component.
        const std::string component = safeFileNameComponent(utf8Repaired(item.name));
        if (move) own.moveIn(item.fileURL, component);
        else own.copyIn(item.fileURL, component);
        own.sync();
        files->sync();
        QueuedFile staged;
        staged.id = item.id;
        staged.path = QueuedFile::stagedPath(item.id, component);
        staged.name = item.name;
        staged.size = item.size;
        return staged;
    } catch (const FileError& error) {
        // A full disk is the queue's, not the original's.
        throw QueueError::writeFailed(error);
    }
}

void QueueStore::setQueueChangedHandler(std::function<void()> handler) { queueChangedHandler() = std::move(handler); }

void QueueStore::runQueueChangedHandler() {
    // A copy: the handler may replace itself.
    const auto handler = queueChangedHandler();
    if (handler) handler();
}

void QueueStore::postQueueChanged() {
    try {
        AppSignal::post(AppSignalListener::queueChanged);
    } catch (const BusError& error) {
        log(std::string("queue-changed not sent: ") + error.what());
    }
}

std::optional<FileLock> QueueStore::tryLockRunner() {
    const auto location = inContainer(AppPaths::kRunnerLock);
    if (!location) throw QueueError::noContainer();
    try {
        Directory::create(location->parent_path());
        return FileLock::tryAcquire(*location);
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

}  // namespace kestrum
