#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/main_executor.h"
#include "base/thread_set.h"
#include "queue/trash_routes.h"

namespace kestrum {

// A diagnostic of what the application may do in the user's Desktop, Documents and
// Downloads folders: list them, create a file in them, and move that file to the
// Trash. Every finding is one diagnostics-log line beginning "access check: "; it
// shows nothing and changes nothing it did not make: its probe file is created
// exclusively (never over a file of the user's) and removed again, from the Trash
// too (the item and its .trashinfo).
//
// States: idle -> checking (one run on a worker thread; file operations only) ->
// idle, then `done` on the main thread. A request while a run is going is ignored,
// so the folders are never checked twice at once. start() and running() belong to
// the main thread.
//
// How the application uses it:
//   --check-folder-access:  check.start([&] { quit(); });
//   the signal:             AppSignalListener listener(main, {check.signalHandler(), ...});
class FolderAccessCheck {
public:
    // One folder of the check: the name its lines carry and where it is.
    struct Folder {
        std::string name;
        std::filesystem::path path;
    };

    // What a run looks at and how it reaches the Trash.
    struct Setup {
        // Listed in this order.
        std::vector<Folder> readFolders;
        // A probe file is made and moved to the Trash in these, in this order.
        std::vector<Folder> writeFolders;
        // The first plain move uses `ownTrash`; when it is refused, the retry is
        // trashItemCoordinated.
        TrashRoutes trash;
        // The part of a probe file's name that tells runs apart: 6 upper-case
        // hexadecimal digits of a new random UUID.
        std::function<std::string()> probeId;

        // The user's folders as xdg-user-dirs records them (DESKTOP, DOCUMENTS,
        // DOWNLOAD), else "Desktop", "Documents" and "Downloads" in the home folder;
        // the user's Trash.
        static Setup forUser();
    };

    // The executor must outlive this object.
    explicit FolderAccessCheck(MainExecutor& main, Setup setup = Setup::forUser());
    // Waits for a run in flight (it only does file operations) and never calls its `done`.
    ~FolderAccessCheck();
    FolderAccessCheck(const FolderAccessCheck&) = delete;
    FolderAccessCheck& operator=(const FolderAccessCheck&) = delete;

    // Starts a run on a worker thread and returns at once; `done`, if given, runs on
    // the main thread when the run has ended. While a run is going, the request is
    // logged and dropped (its `done` never runs); false then.
    bool start(std::function<void()> done = {});
    bool running() const { return running_; }

    // The handler of the signal "com.kestrums.uploader.check-folder-access" for
    // AppSignalListener: starts a run and keeps the application running.
    std::pair<std::string, std::function<void()>> signalHandler();

    // Waits until the run in flight has ended (tests).
    void waitForWorker() { worker_.joinAll(); }

    // One whole run on the calling thread. Never throws.
    static void run(const Setup& setup);

    // "3FA9C1" -> "KestrumUploader access check 3FA9C1.txt".
    static std::string probeName(const std::string& id);
    static constexpr const char* probeText = "access check";

private:
    MainExecutor& main_;
    const Setup setup_;
    bool running_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ThreadSet worker_;
};

}  // namespace kestrum
