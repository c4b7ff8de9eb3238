/*
 * Tries out reading, writing and trashing in a set of folders and logs each finding instead of
 * returning it. start() marks the run as going and hands run() to a worker, which posts back to
 * the main thread to clear the mark and call done. run() takes the read folders first and then the
 * write folders, each list with its own record of folders already seen. The probes log the errors
 * of their main steps themselves, so a folder that cannot be read or written does not keep the
 * next one from being checked.
 */
#include "app/folder_access_check.h"

#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "core/diagnostics_log.h"
#include "platform/files/folder_probe.h"
#include "platform/files/pinned_file.h"
#include "platform/photos/user_dirs.h"
#include "platform/system/app_paths.h"
#include "platform/system/uuid.h"
#include "platform/trash/freedesktop_trash.h"
#include "queue/app_signal_listener.h"
#include "queue/error_chain.h"
#include "queue/move_to_trash.h"

namespace kestrum {

namespace {

constexpr const char* prefix = "access check: ";

const char* text(bool value) { return value ? "true" : "false"; }

// What the error says: for a system call's error, the system's own words.
std::string description(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system != nullptr ? system->code().message() : error.what();
}

// The error as its lines show it: kind and code, then what it says.
std::string report(const std::exception& error) { return errorChainText(error) + " " + description(error); }

// Without a home folder there is nothing to look at; a relative path would name
// something below the working folder instead.
void requireAbsolute(const std::filesystem::path& path) {
    if (!path.is_absolute()) throw std::system_error(ENOENT, std::generic_category());
}

// Two names may lead to one folder (a link, or xdg-user-dirs pointing both at one
// place): it is checked under the first name only.
class SeenFolders {
public:
    // The name the folder was first checked under, or none (and it is noted now).
    std::optional<std::string> firstNameOf(const FolderAccessCheck::Folder& folder) {
        std::error_code error;
        auto identity = std::filesystem::canonical(folder.path, error);
        // canonical() needs an existing path. When it fails, paths are compared by their
        // cleaned-up text, where "/h/x/../Desktop" equals "/h/Desktop" but links stay unresolved.
        if (error) identity = folder.path.lexically_normal();
        for (const auto& [seen, name] : seen_) {
            if (seen == identity) return name;
        }
        seen_.emplace_back(std::move(identity), folder.name);
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::filesystem::path, std::string>> seen_;
};

void readProbe(const FolderAccessCheck::Folder& folder) {
    try {
        requireAbsolute(folder.path);
        const auto count = FolderProbe::countEntries(folder.path);
        // The inner parentheses make a std::string first; prefix is a plain pointer and cannot be
        // added to a literal.
        log(prefix + ("can read " + folder.name) + " (" + std::to_string(count) +
            " items), writable=" + text(FolderProbe::isWritable(folder.path)));
    } catch (const std::exception& error) {
        log(prefix + ("can't read " + folder.name) + ": " + report(error));
    }
}

void writeProbe(const FolderAccessCheck::Folder& folder, const FolderAccessCheck::Setup& setup) {
    // Declared outside the try block because the Trash moves and the clean-up below still need it.
    std::optional<PinnedFile> probe;
    try {
        requireAbsolute(folder.path);
        probe.emplace(PinnedFile::createExclusive(
            folder.path / FolderAccessCheck::probeName(setup.probeId()), FolderAccessCheck::probeText));
    } catch (const std::exception& error) {
        log(prefix + ("can't create a file in " + folder.name) + ": " + description(error));
        return;
    }

    // Asked before the move, which takes the file away from this path.
    const bool cloud = FolderProbe::isOnNetworkFileSystem(probe->path());
    const std::string moved = prefix + folder.name + " (cloud=" + text(cloud) + "): ";
    std::filesystem::path trashed;
    try {
        trashed = setup.trash.ownTrash(*probe);
        log(moved + "plain Trash move worked");
    } catch (const std::exception& plainError) {
        log(moved + "plain Trash move failed: " + report(plainError));
        try {
            // Tried only after the plain move threw, so the log tells whether coordination makes
            // the difference.
            trashed = trashItemCoordinated(*probe, setup.trash);
            log(prefix + folder.name + ": coordinated Trash move worked");
        } catch (const std::exception& error) {
            log(prefix + folder.name + ": coordinated Trash move failed too: " + report(error));
        }
    }
    // After two failed moves the path is still empty, and the probe is removed from where it was
    // made.
    if (!trashed.empty()) {
        FreedesktopTrash::eraseTrashedItem(trashed);
    } else {
        probe->removeFromFolder();
    }
}

}  // namespace

FolderAccessCheck::Setup FolderAccessCheck::Setup::forUser() {
    const auto home = AppPaths::home();
    const auto place = [&](const char* name, const char* xdgName) {
        if (auto folder = UserDirs::folder(xdgName)) return Folder{name, std::move(*folder)};
        // With neither a recorded folder nor a home, the path is empty; requireAbsolute() later
        // turns that into a "no such file" error in the log.
        return Folder{name, home ? *home / name : std::filesystem::path()};
    };
    const Folder desktop = place("Desktop", "DESKTOP");
    const Folder documents = place("Documents", "DOCUMENTS");
    const Folder downloads = place("Downloads", "DOWNLOAD");
    // Documents is listed but gets no probe file.
    return Setup{{desktop, documents, downloads},
                 {desktop, downloads},
                 TrashRoutes::forUser(),
                 [] { return Uuid::make().text().substr(0, 6); }};
}

FolderAccessCheck::FolderAccessCheck(MainExecutor& main, Setup setup) : main_(main), setup_(std::move(setup)) {}

FolderAccessCheck::~FolderAccessCheck() {
    // Dropped before the join: a completion that is already posted, or that the worker still
    // posts, then finds the token gone and touches no member.
    alive_.reset();
    worker_.joinAll();
}

bool FolderAccessCheck::start(std::function<void()> done) {
    // A plain bool is enough, because it is read and written on the main thread only.
    if (running_) {
        log(std::string(prefix) + "already running; this request is ignored");
        return false;
    }
    running_ = true;
    // The token is held weakly; a shared copy would keep it alive after the destructor's reset().
    worker_.start([this, done = std::move(done), alive = std::weak_ptr<int>(alive_)]() mutable {
        run(setup_);
        main_.post([this, alive, done = std::move(done)] {
            if (!alive.lock()) return;
            // Cleared before done is called, so that done can start the next run.
            running_ = false;
            if (done) done();
        });
    });
    return true;
}

std::pair<std::string, std::function<void()>> FolderAccessCheck::signalHandler() {
    // The handler holds a plain this and must not be called once this object is gone.
    return {AppSignalListener::checkFolderAccess, [this] { start(); }};
}

void FolderAccessCheck::run(const Setup& setup) {
    try {
        std::set<std::string> reported;
        SeenFolders read;
        for (const auto& folder : setup.readFolders) {
            if (const auto first = read.firstNameOf(folder)) {
                log(prefix + folder.name + " is the same folder as " + *first);
                reported.insert(folder.name);
                continue;
            }
            readProbe(folder);
        }
        // A fresh record, since a folder that was listed above must still get its write probe.
        SeenFolders written;
        for (const auto& folder : setup.writeFolders) {
            if (const auto first = written.firstNameOf(folder)) {
                // With Desktop and Downloads in one place, the read pass has already logged
                // Downloads as the same folder, so it is skipped here without a second line.
                if (!reported.contains(folder.name)) log(prefix + folder.name + " is the same folder as " + *first);
                continue;
            }
            writeProbe(folder, setup);
        }
    } catch (const std::exception& error) {
        // Takes what the probes' own try blocks do not cover and ends the run there, with the
        // remaining folders unchecked. Letting it out of the worker's thread function would end
        // the program.
        log(prefix + std::string("stopped: ") + error.what());
    }
}

std::string FolderAccessCheck::probeName(const std::string& id) {
    return "KestrumUploader access check " + id + ".txt";
}

}  // namespace kestrum
