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
#include "queue/record_json_reader.h"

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
void dropUnsafe(HeapOptional<Record>& record, const std::string& where) {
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

void applyRecord(QueuedJob& job, const std::string& record) {
    const auto outcome = applyFinishedFiles(job, record);
    if (outcome.invalid > 0) {
        log("job " + job.shortID() + " ignored " + std::to_string(outcome.invalid) +
            " lines of its uploaded-files record that are not valid");
    }
}

// The job's record of uploaded files; none when there is none. Throws FileError
// when it cannot be read, or is larger than a record can be.
std::optional<std::string> readRecord(const Directory& folder) {
    return folder.readFile(kFinishedRecord, RecordJson::limits().readBytes);
}

// A job as read from its folder, and the number of its files (its list of files is
// empty when only its summary was read).
struct ReadJob {
    QueuedJob job;
    std::size_t files = 0;
};

// The job in the folder `entry`; none when it has no job.json (being staged).
// Throws Unreadable for one whose job or record cannot be read, and for one whose
// job's id is not the folder's name, so no operation on that id could reach
// another folder. A summary is read whole when the job has a record of uploaded
// files, which names them.
std::optional<ReadJob> readJob(const Directory& queue, const Directory::Entry& entry, QueuedJob::Detail detail) {
    if (entry.type == Directory::EntryType::symlink) throw Unreadable{"a link, not a job folder"};
    if (entry.type != Directory::EntryType::directory) return std::nullopt;
    try {
        const auto folder = queue.childIfPresent(entry.name);
        if (!folder) return std::nullopt;
        if (detail == QueuedJob::Detail::summary && folder->info(kFinishedRecord)) detail = QueuedJob::Detail::whole;
        QueuedJobReading reading;
        {
            // Let go of before the record of uploaded files is read.
            const auto text = folder->readFile(kJobFile, RecordJson::limits().readBytes);
            if (!text) return std::nullopt;
            reading = QueuedJob::read(*text, detail);
        }
        if (reading.tooDeep) throw Unreadable{"its job.json is nested deeper than a job can be"};
        if (!reading.job) throw Unreadable{"its job.json is not a job this program can read"};
        // As written, case included, and in the form every operation names the folder.
        if (reading.idText != entry.name || reading.job->id.text() != entry.name) {
            throw Unreadable{"its job's id " + reading.idText + " is not the folder's name"};
        }
        ReadJob read{std::move(*reading.job), reading.fileCount};
        if (detail == QueuedJob::Detail::whole) {
            if (const auto record = readRecord(*folder)) applyRecord(read.job, *record);
            dropUnsafeRecords(read.job);
            read.files = read.job.files.size();
        }
        return read;
    } catch (const FileError& error) {
        throw Unreadable{error.what()};
    }
}

// The destination named near the start of a record that cannot be read whole (the
// queue writes its keys in order, and "destinationName" comes before the files).
std::optional<std::string> destinationNear(const Directory& folder) {
    constexpr std::size_t kStart = 64 * 1024;
    try {
        const auto opened = folder.openFile(kJobFile);
        if (!opened) return std::nullopt;
        const auto file = ReadOnlyFile::open(descriptorPath(opened->get()));
        std::string start(kStart, '\0');
        start.resize(file->readAt(start.data(), start.size(), 0));
        const std::string key = "\"destinationName\"";
        auto at = start.find(key);
        if (at == std::string::npos) return std::nullopt;
        at = start.find_first_not_of(" \t\r\n", at + key.size());
        if (at == std::string::npos || start[at] != ':') return std::nullopt;
        at = start.find_first_not_of(" \t\r\n", at + 1);
        if (at == std::string::npos || start[at] != '"') return std::nullopt;
        // The string's own text, its escapes included, up to its closing quote.
        std::size_t end = at + 1;
        while (end < start.size() && start[end] != '"') end += start[end] == '\\' ? 2 : 1;
        if (end >= start.size()) return std::nullopt;
        const auto value = RecordJson::parse(std::string_view(start).substr(at, end + 1 - at));
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What can be read of a job folder left out: its destination and its staged copies.
void describeLeftOut(const Directory& queue, QueueStore::LeftOut& leftOut) {
    if (const auto id = Uuid::parse(leftOut.name); id && id->text() == leftOut.name) leftOut.id = *id;
    try {
        const auto folder = queue.childIfPresent(leftOut.name);
        if (!folder) return;
        leftOut.destinationName = destinationNear(*folder);
        if (const auto files = folder->childIfPresent(kFilesFolder)) leftOut.stagedFiles = files->entries().size();
    } catch (const std::exception&) {
        // Nothing more can be read of it.
    }
}

// Goes through the queue folder's entries: `onJob` for each job read (at `detail`),
// `onLeftOut` for each job folder that cannot be read, `onFolder` for each folder
// named by a job id (`skipped` ones are only named). What a removal cut short left
// is deleted on the way.
template <class OnJob, class OnLeftOut, class OnFolder>
void walkQueue(QueuedJob::Detail detail, const std::set<Uuid>& skipped, OnJob onJob, OnLeftOut onLeftOut,
               OnFolder onFolder) {
    const auto location = QueueStore::queueDirectory();
    if (!location) return;
    std::optional<Directory> queue;
    std::vector<Directory::Entry> entries;
    try {
        queue = Directory::openIfPresent(*location);
        if (!queue) return;
        entries = queue->entries();
    } catch (const FileError&) {
        return;
    }
    for (const auto& entry : entries) {
        if (entry.name.starts_with(QueueStore::removedPrefix)) {
            try {
                queue->removeTree(entry.name);
            } catch (const FileError& error) {
                // Tried again at the next load.
                logLeftOut(entry.name, std::string("a discarded job whose files could not all be deleted: ") +
                                           error.what());
            }
            continue;
        }
        if (entry.type == Directory::EntryType::directory) {
            if (const auto id = Uuid::parse(entry.name); id && id->text() == entry.name) {
                onFolder(*id);
                if (skipped.contains(*id)) continue;
            }
        }
        try {
            if (auto job = readJob(*queue, entry, detail)) onJob(std::move(*job));
        } catch (const Unreadable& unreadable) {
            if (entry.type != Directory::EntryType::directory) {
                logLeftOut(entry.name, unreadable.why);
                continue;
            }
            const auto folder = *location / entry.name;
            logLeftOut(entry.name, unreadable.why + "; its files stay in " + folder.string());
            QueueStore::LeftOut leftOut{entry.name, folder, QueueError::unreadableJob(unreadable.why), {}, {}, {}};
            describeLeftOut(*queue, leftOut);
            onLeftOut(std::move(leftOut));
        }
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

std::vector<QueuedJob> QueueStore::loadAll() { return list().jobs; }

QueueStore::Listing QueueStore::list() {
    Listing listing;
    walkQueue(
        QueuedJob::Detail::whole, {}, [&](ReadJob&& read) { listing.jobs.push_back(std::move(read.job)); },
        [&](LeftOut&& leftOut) { listing.leftOut.push_back(std::move(leftOut)); }, [](const Uuid&) {});
    std::stable_sort(listing.jobs.begin(), listing.jobs.end(),
                     [](const QueuedJob& a, const QueuedJob& b) { return a.createdAt < b.createdAt; });
    return listing;
}

QueueStore::Survey QueueStore::survey(const std::set<Uuid>& skipped) {
    Survey survey;
    walkQueue(
        QueuedJob::Detail::summary, skipped,
        [&](ReadJob&& read) {
            JobSummary summary = JobSummary::of(read.job);
            summary.filesLeft = read.files;
            survey.jobs.push_back({std::move(summary), read.job.createdAt});
        },
        [&](LeftOut&& leftOut) { survey.leftOut.push_back(std::move(leftOut)); },
        [&](const Uuid& id) { survey.folders.insert(id); });
    std::stable_sort(survey.jobs.begin(), survey.jobs.end(),
                     [](const Surveyed& a, const Surveyed& b) { return a.createdAt < b.createdAt; });
    return survey;
}

std::optional<QueuedJob> QueueStore::load(const Uuid& jobID) {
    const auto location = queueDirectory();
    if (!location) return std::nullopt;
    try {
        const auto queue = Directory::openIfPresent(*location);
        const auto info = queue ? queue->info(jobID.text()) : std::nullopt;
        if (!info) return std::nullopt;
        auto read = readJob(*queue, {jobID.text(), info->type}, QueuedJob::Detail::whole);
        if (!read) return std::nullopt;
        return std::move(read->job);
    } catch (const Unreadable& unreadable) {
        throw QueueError::unreadableJob(unreadable.why);
    } catch (const FileError& error) {
        throw QueueError::unreadableJob(error.what());
    }
}

namespace {

std::size_t sizeOf(const std::vector<std::string>& pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    return size;
}

// The text of the job's job.json, in pieces, never larger than what is read back:
// each file's error is shortened, and left out when the job would still be too
// large (the job's own lastError says why it stopped). Throws QueueError when even
// that is too large to read.
std::vector<std::string> encodeReadable(const QueuedJob& job) {
    const auto limit = static_cast<std::size_t>(RecordJson::limits().readBytes);
    try {
        auto pieces = job.encodePieces();
        if (sizeOf(pieces) <= limit) return pieces;
        std::vector<std::string>().swap(pieces);
        pieces = job.encodePieces(QueuedJob::FileErrors::dropped);
        if (sizeOf(pieces) <= limit) {
            log("queue: job " + job.shortID() + " is saved without its files' errors, to stay readable");
            return pieces;
        }
    } catch (const nlohmann::json::exception& error) {
        log(std::string("queue: job ") + job.shortID() + " cannot be written as JSON: " + error.what());
        throw QueueError::cannotWrite("the job cannot be written.");
    }
    log("queue: job " + job.shortID() + " is not saved: its record would be larger than the queue reads");
    throw QueueError::jobTooLarge();
}

}  // namespace

namespace {

// Writes the job's record into its folder (made when missing), with the record of
// uploaded files folded in first: into a copy, or into `folded` itself when given.
void writeJob(const QueuedJob& job, QueuedJob* folded) {
    const auto location = QueueStore::queueDirectory();
    if (!location) throw QueueError::noContainer();
    try {
        const Directory folder = Directory::create(*location).makeChild(job.id.text());
        std::vector<std::string> pieces;
        if (const auto record = readRecord(folder)) {
            std::optional<QueuedJob> copy;
            QueuedJob& into = folded != nullptr ? *folded : copy.emplace(job);
            applyRecord(into, *record);
            pieces = encodeReadable(into);
        } else {
            pieces = encodeReadable(job);
        }
        const std::vector<std::string_view> views(pieces.begin(), pieces.end());
        folder.replaceFile(kJobFile, views);
        // Only once job.json holds them: a crash before this leaves records of files
        // the job no longer has, which reading ignores.
        folder.remove(kFinishedRecord);
    } catch (const FileError& error) {
        throw QueueError::writeFailed(error);
    }
}

}  // namespace

void QueueStore::save(const QueuedJob& job) { writeJob(job, nullptr); }

std::optional<QueueError> QueueStore::trySave(QueuedJob& job) {
    try {
        writeJob(job, &job);
        return std::nullopt;
    } catch (const QueueError& error) {
        log("job " + job.shortID() + " couldn't be saved: " + error.description());
        return error;
    } catch (const std::exception& error) {
        log("job " + job.shortID() + " couldn't be saved: " + error.what());
        return QueueError::cannotWrite(error.what());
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

void QueueStore::discard(const Uuid& jobID) {
    const auto location = queueDirectory();
    if (!location) throw QueueError::noContainer();
    const std::string name = jobID.text();
    std::optional<Directory> queue;
    try {
        queue = Directory::openIfPresent(*location);
        if (!queue || !queue->info(name)) return;
    } catch (const FileError& error) {
        throw QueueError::cannotDiscard(error);
    }
    const std::string claimed = QueueStore::removedPrefix + name + "-" + Uuid::make().text();
    try {
        queue->rename(name, claimed);
    } catch (const FileError& error) {
        throw QueueError::cannotDiscard(error);
    }
    try {
        queue->sync();
        queue->removeTree(claimed);
    } catch (const FileError& error) {
        // Out of the queue for good; what is left is tried again at each reading.
        log("queue: discarded job " + name.substr(0, 8) + ", but not all its files could be deleted: " + error.what());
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
    static constexpr std::string_view listed[] = {""};
    // An item is 20 bytes at the least: {"path":"","size":0}.
    RecordList<OriginalFile> list(text->size(), 20);
    const RecordJsonReader::Shape shape{
        {}, listed, [&](std::string_view, std::size_t expected) { list.begin(expected); },
        [&](std::string_view, nlohmann::json&& item) {
            list.add(item, [](const nlohmann::json& each) {
                return OriginalFile::fromJson(each, DateForm::referenceSeconds);
            });
        }};
    nlohmann::json rest;
    if (RecordJsonReader::read(*text, shape, rest) != RecordJsonReader::Outcome::read || !rest.is_array() ||
        !list.whole()) {
        return {};
    }
    auto originals = std::move(list).take();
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
        // Item by item, as a document of the whole list would cost many times its text.
        std::string text = "[";
        for (const auto& original : originals) {
            if (text.size() > 1) text += ',';
            text += original.toJson(DateForm::referenceSeconds).dump();
        }
        text += ']';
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
