#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async_stream.h"
#include "base/clock.h"
#include "base/main_executor.h"
#include "base/observer_list.h"
#include "base/thread_set.h"
#include "core/conversion_settings.h"
#include "core/folder.h"
#include "core/progress_board.h"
#include "core/settings_store.h"
#include "core/sign_in_model.h"
#include "core/upload_backend.h"
#include "core/upload_item.h"
#include "platform/http/http_client.h"
#include "platform/system/uuid.h"
#include "share/converted_size_estimate.h"
#include "share/item_provider.h"
#include "share/share_work_directory.h"
#include "share/upload_request.h"

namespace kestrum {

class ShareRoads;

// Collaborators of a share model; tests replace them.
struct ShareServices {
    Clock* clock = nullptr;                              // none: the system clock
    std::shared_ptr<HttpClient> session;                 // none: the process's HTTP session
    std::optional<std::filesystem::path> workRoot;       // none: ShareWorkDirectory::defaultRoot()
    PhotoSampleConverter convertPhotoSample;             // none: the engine's photo converter
    std::function<UploadItem(const ItemProvider&)> loadItem;  // none: ItemLoader::load
    std::function<std::chrono::year_month_day()> today;  // none: today in the local time zone
    // Removes what killed shares left half-staged in the queue; none: JobStaging::removeAbandoned.
    std::function<void()> cleanQueue;
};

// The one model of a share (kestrum-share FILE_OR_URI...): what the share sheet
// shows and every rule behind it. It lives on the main thread; work that runs
// elsewhere (loading, the folder listing, sign-out, the upload backend, the size
// estimate, the clean-up of old work folders) reports back by posting to the
// main executor, and a report that arrives after the model is gone is dropped.
// The keyring is read only on workers (it may wait for the user to unlock it).
//
// A share, step by step:
//   start(arguments): the arguments become item providers; begin() then starts
//     the clean-up of old work folders, guesses each item's kind, proposes the
//     new folder's name, reads the upload backend, makes the work folder, starts
//     loading (at most 4 items at once, each yielded into the item stream once it
//     is recorded), and reads the credential on a worker. Meanwhile the phase is
//     ready with the folders loading and Upload unavailable; then it is signIn
//     without a stored credential, else ready, with the folders listed. A keyring
//     that stayed locked keeps ready, with keyringLockedText as the upload error.
//   Once every item is handled, and after each change of the conversion
//     settings, the converted size is estimated after a 350 ms wait.
//   upload() (phase ready, canUpload()): fixes the destination, the options and
//     the road, reads the credential on a worker, then cancels the estimate and
//     takes the road (ShareRoads): the hand-off to the main application, or the
//     upload inside this program.
//   finish() (exit status 0) or cancel() (exit status 1) ends the share and
//     removes its work folder; the first of them wins, later calls do nothing.
class ShareModel {
public:
    enum class Phase { signIn, ready, handingOff, handedOff, uploading, done, finishedWithErrors };
    enum class Kind { image, video, other };
    enum class Stage { converting, uploading };

    // An item of an upload inside this program while it is converted or uploaded.
    struct ActiveItem {
        Uuid id;  // the item's own id
        std::string name;
        Stage stage = Stage::uploading;
        bool operator==(const ActiveItem&) const = default;
    };

    // An item whose upload failed; kept whole for a retry.
    struct Failure {
        Uuid id;  // new for every failure
        UploadItem item;
        std::string message;
        bool operator==(const Failure&) const = default;
    };

    static constexpr std::string_view myFiles = "My Files";
    static constexpr std::string_view sessionEndedText = "Your Kestrum session has ended. Please sign in again.";
    static constexpr std::string_view keyringLockedText = SettingsStore::keyringLockedText;
    static constexpr std::chrono::milliseconds estimateDelay{350};
    static constexpr int photoSamples = 3;
    static constexpr std::chrono::milliseconds tickInterval{250};
    // A hand-off, or an upload that ended without failures or notes, closes the sheet after this.
    static constexpr std::chrono::milliseconds autoFinishDelay{1800};

    ShareModel(SettingsStore& settings, MainExecutor& main, ShareServices services = {});
    // Stops every task of the share and waits for them; a share that ended loses
    // its work folder here too (a sample conversion may have been finishing in it).
    ~ShareModel();
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;

    // Called on the main thread after any field changed, until the returned
    // subscription ends.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return observers_.subscribe(std::move(observer));
    }
    // The share's two exits; the program ends with status 0 after onFinish and 1 after onCancel.
    void setOnFinish(std::function<void()> action) { onFinish_ = std::move(action); }
    void setOnCancel(std::function<void()> action) { onCancel_ = std::move(action); }
    // Where Upload goes on; none: Upload does nothing after its checks.
    void setRoads(ShareRoads* roads) { roads_ = roads; }

    // --- Operations (main thread) ---
    // The program's arguments as the shared items; the title is the name of the
    // folder that holds them all.
    void start(const std::vector<std::string>& arguments);
    void begin(std::vector<ItemProvider> providers, std::optional<std::string> title);
    // Reads the credential again (on a worker) and lists the destination folders
    // with it; without a credential the phase becomes signIn.
    void loadFolders();
    void signOut();
    void upload();
    // Uploads the items that failed once more, inside this program (Retry Failed);
    // nothing without failures or without a credential. Both read the credential on
    // a worker first (readingCredential() meanwhile) and go on once it is back; a
    // locked keyring sets keyringLockedText as the upload error instead.
    void retryFailures();
    void scheduleEstimate();
    void finish();
    void cancel();

    // --- Progress of an upload inside this program (main thread) ---
    // What the per-file pipeline reports of each item, by way of the road that runs it.
    void recordStarted(const UploadItem& item, bool converting);
    // After a conversion step: the item is uploading, under the name of what goes up.
    void recordUploading(const Uuid& id, const std::string& name);
    void recordSucceeded(const UploadItem& item, const UploadItem& uploaded, const std::optional<std::string>& note);
    // An unauthorized answer aborts the run: the items not started yet fail at once.
    void recordFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                      const std::optional<std::string>& note);
    // Recomputes the progress fields from the board and the counts.
    void updateProgress();
    // (Re)starts the ticker: the progress every 0.25 s, the speed about once a second.
    void startTicker();
    void stopTicker();

    // --- Fields the sheet edits; each is saved or acted upon at once ---
    void setSelectedFolderID(std::int64_t id);
    void setUseNewFolder(bool value);
    void setNewFolderName(std::string value);
    // Stored as the next defaults; a different value schedules a new estimate.
    void setConversion(const ConversionSettings& value);
    void setRemoveAfterUpload(bool value);
    void setBackgroundUploads(bool value);

    // --- Fields ---
    Phase phase() const { return phase_; }
    // One per shared item: first guessed from its name, then the loaded file's kind.
    const std::vector<Kind>& kinds() const { return kinds_; }
    // Loaded items in the order their loads finished.
    const std::vector<UploadItem>& items() const { return items_; }
    std::int64_t loadedCount() const { return loadedCount_; }
    const std::vector<std::string>& prepareErrors() const { return prepareErrors_; }
    const std::vector<Folder>& folders() const { return folders_; }
    bool foldersLoading() const { return foldersLoading_; }
    // A read of the credential is on its way; Upload waits for it.
    bool readingCredential() const { return credentialReads_ > 0; }
    const std::optional<std::string>& foldersError() const { return foldersError_; }
    std::int64_t selectedFolderID() const { return selectedFolderID_; }  // 0: "My Files"
    bool useNewFolder() const { return useNewFolder_; }
    const std::string& newFolderName() const { return newFolderName_; }
    const ConversionSettings& conversion() const { return conversion_; }
    bool removeAfterUpload() const { return removeAfterUpload_; }
    const std::optional<std::int64_t>& estimatedBytes() const { return estimatedBytes_; }
    bool estimating() const { return estimating_; }
    SignInModel& signIn() { return signIn_; }
    // Shown above the sign-in form: why the user has to sign in again.
    const std::optional<std::string>& signInNotice() const { return signInNotice_; }
    bool backgroundUploads() const { return backgroundUploads_; }
    const std::filesystem::path& workDirectory() const { return workDirectory_.path(); }
    const std::vector<ItemProvider>& providers() const { return providers_; }
    // The loaded items for the one road that reads them.
    const std::shared_ptr<AsyncStream<UploadItem>>& itemStream() const { return itemStream_; }
    // The upload backend read when the share began (the cached one of this server,
    // or the default, when the service does not answer); invalid before begin().
    const std::shared_future<UploadBackend>& backendTask() const { return backendTask_; }
    SettingsStore& settings() const { return settings_; }

    // --- Fields of the hand-off and of the upload inside this program ---
    // Written by the roads (ShareRoads) and the progress hooks above.
    std::int64_t handedOverCount() const { return handedOverCount_; }
    const std::vector<ActiveItem>& active() const { return active_; }
    const std::unordered_map<Uuid, double>& activeFractions() const { return activeFractions_; }
    double overallProgress() const { return overallProgress_; }
    std::int64_t sentBytes() const { return sentBytes_; }
    double bytesPerSecond() const { return bytesPerSecond_; }
    double elapsed() const { return elapsed_; }
    std::int64_t doneCount() const { return doneCount_; }
    const std::vector<Failure>& failures() const { return failures_; }
    const std::vector<std::string>& notes() const { return notes_; }
    const std::optional<std::string>& uploadError() const { return uploadError_; }
    std::int64_t uploadedCount() const { return uploadedCount_; }
    std::int64_t originalBytes() const { return originalBytes_; }
    std::int64_t uploadedBytes() const { return uploadedBytes_; }
    const std::string& destinationName() const { return destinationName_; }
    ProgressBoard& board() { return *board_; }
    bool initialStreamStarted() const { return initialStreamStarted_; }
    const std::optional<std::int64_t>& retryCount() const { return retryCount_; }
    bool aborted() const { return aborted_; }
    Clock::TimePoint startedAt() const { return startedAt_; }

    // --- Derived values ---
    // Items still loading.
    std::int64_t pendingCount() const;
    // The loaded items' sizes.
    std::int64_t totalBytes() const;
    bool hasImages() const;
    bool hasVideos() const;
    std::int64_t uploadingCount() const;
    std::int64_t convertingCount() const;
    // The items a run counts on: a retry's, else those that did not fail to load.
    std::int64_t expectedCount() const;
    // "2 photos, 1 video · 3.2 MB", "… · preparing 1 of 3…", "Nothing to upload".
    std::string summary() const;
    // The account's e-mail, else "API key" when signed in with one, else none.
    std::optional<std::string> accountLabel() const;
    // The job goes to the main application: asked for, originals to remove, or a
    // video that only the ffmpeg programs convert.
    bool mustHandOff() const;
    bool needsFFmpeg() const;
    bool needsConversion() const;
    bool canUpload() const;
    // The new folder's name, trimmed, is empty or shorter than three characters.
    bool newFolderNameTooShort() const;
    // "12 MB → 4.1 MB" after an upload that changed the size.
    std::optional<std::string> bytesText() const;

    // The kind of a file by its extension (lower case, no dot).
    static Kind kindForExtension(std::string_view extension);
    // "Photos 2026-03-05".
    static std::string defaultNewFolderName(std::chrono::year_month_day date);

private:
    friend class ShareRoads;
    friend class ShareEngine;
    // Tests put the model into any phase with any progress (tests/support).
    friend struct ShareModelTestAccess;

    struct Loaded {
        std::size_t index = 0;
        std::optional<UploadItem> item;
        std::string error;
    };

    void changed();
    void prepare();
    void startBackendPrefetch();
    void handleSignedIn();
    // What the keyring holds, read on a worker.
    struct StoredClient {
        std::optional<KestrumClient> client;
        bool locked = false;  // whether a credential is there is not known
    };
    // Reads the credential on a worker, then calls `then` on the main thread unless
    // the share ended; readingCredential() holds meanwhile.
    void readCredential(std::function<void(StoredClient)> then);
    // Chooses the phase by what the keyring holds, and lists the folders with it.
    void applyCredential(StoredClient stored);
    // Keeps the credential read for Upload or Retry; false (the reason shown) without one.
    bool takeCredential(StoredClient stored);
    void retryNow(const UploadRequest& request);
    // canUpload() but for a read of the credential on its way.
    bool uploadPossible() const;
    void listFolders(KestrumClient client);
    void applyLoaded(const Loaded& loaded);
    void cancelEstimate();
    void tick();
    // Upload's destination and options, without the credential.
    UploadRequest captureRequest() const;

    SettingsStore& settings_;
    MainExecutor& main_;
    Clock& clock_;
    std::shared_ptr<HttpClient> session_;
    PhotoSampleConverter convertPhotoSample_;
    std::function<UploadItem(const ItemProvider&)> loadItem_;
    std::function<std::chrono::year_month_day()> today_;
    std::function<void()> cleanQueue_;

    Phase phase_ = Phase::ready;
    std::vector<Kind> kinds_;
    std::vector<UploadItem> items_;
    std::int64_t loadedCount_ = 0;
    std::vector<std::string> prepareErrors_;
    std::vector<Folder> folders_;
    bool foldersLoading_ = false;
    std::optional<std::string> foldersError_;
    std::int64_t selectedFolderID_ = 0;
    bool useNewFolder_ = false;
    std::string newFolderName_;
    ConversionSettings conversion_;
    bool removeAfterUpload_ = false;
    std::optional<std::int64_t> estimatedBytes_;
    bool estimating_ = false;
    SignInModel signIn_;
    std::optional<std::string> signInNotice_;
    bool backgroundUploads_ = false;
    std::int64_t handedOverCount_ = 0;
    std::vector<ActiveItem> active_;
    std::unordered_map<Uuid, double> activeFractions_;
    double overallProgress_ = 0;
    std::int64_t sentBytes_ = 0;
    double bytesPerSecond_ = 0;
    double elapsed_ = 0;
    std::int64_t doneCount_ = 0;
    std::vector<Failure> failures_;
    std::vector<std::string> notes_;
    std::optional<std::string> uploadError_;
    std::int64_t uploadedCount_ = 0;
    std::int64_t originalBytes_ = 0;
    std::int64_t uploadedBytes_ = 0;
    std::string destinationName_ = std::string(myFiles);
    std::function<void()> onFinish_ = [] {};
    std::function<void()> onCancel_ = [] {};
    ShareWorkDirectory workDirectory_;
    std::shared_ptr<ProgressBoard> board_ = std::make_shared<ProgressBoard>();
    std::vector<ItemProvider> providers_;
    std::shared_ptr<AsyncStream<UploadItem>> itemStream_ = std::make_shared<AsyncStream<UploadItem>>();
    bool initialStreamStarted_ = false;
    std::optional<std::int64_t> retryCount_;
    bool aborted_ = false;
    Clock::TimePoint startedAt_;
    // The ticker's last speed sample.
    Clock::TimePoint sampledAt_;
    std::int64_t sampledBytes_ = 0;
    std::shared_future<UploadBackend> backendTask_;

    // The client of the stored credential as of the last read, sign-out or expired
    // session (the keyring is not asked on the main thread, nor at every redraw).
    std::optional<KestrumClient> client_;
    std::uint64_t latestRead_ = 0;
    int credentialReads_ = 0;
    bool ended_ = false;
    ShareRoads* roads_ = nullptr;
    ObserverList observers_;

    // Each task's cancellation; the lifetime source ends the listing, sign-out and
    // backend tasks when the share is cancelled or the model goes.
    std::stop_source lifetimeStop_;
    std::stop_source loadStop_;
    std::stop_source estimateStop_;
    std::stop_source uploadStop_;
    std::stop_source tickerStop_;
    // Ends the reads of the credential when the share ends.
    std::stop_source readStop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ThreadSet workers_;
};

}  // namespace kestrum
