/*
 * Runs one share from the dropped arguments to its end: it loads the items, reads the credential,
 * lists folders, estimates the upload size, starts an upload through roads_ and keeps the counters
 * the sheet shows. Slow work runs on workers_, and its results come back as closures posted to
 * main_, where the model's fields are changed and changed() tells the observers. Those closures
 * hold a weak pointer to alive_ and often a stop token, so a late result is dropped once the model
 * is gone or the work has been superseded. begin() comes first, then upload() or retryFailures(),
 * and finish() or cancel() ends the share once.
 */
#include "share/share_model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "base/task_group.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_error.h"
#include "platform/desktop/credential_store.h"
#include "platform/files/file_types.h"
#include "queue/job_staging.h"
#include "share/item_loader.h"
#include "share/share_roads.h"
#include "share/share_texts.h"

namespace kestrum {

namespace {

constexpr std::size_t loadsAtOnce = 4;
// Counted on the trimmed name with perceivedCharacterCount, not in bytes.
constexpr std::size_t shortestNewFolderName = 3;

// The C fields are offset: tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become January
// 2000. localtime_r fills a local struct, so no static buffer is shared with other threads.
std::chrono::year_month_day localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::year{local.tm_year + 1900} / std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
           std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

}  // namespace

// Each service that is absent gets its standard implementation, which lets a caller replace just
// the ones it needs. Members are initialised in the order the class declares them, so session_
// must be declared before signIn_, and clock_ before startedAt_, which read them here.
ShareModel::ShareModel(SettingsStore& settings, MainExecutor& main, ShareServices services)
    : settings_(settings),
      main_(main),
      clock_(services.clock ? *services.clock : SystemClock::shared()),
      session_(services.session ? std::move(services.session) : sharedHttpSession()),
      convertPhotoSample_(services.convertPhotoSample ? std::move(services.convertPhotoSample)
                                                      : enginePhotoSampleConverter()),
      loadItem_(services.loadItem ? std::move(services.loadItem) : ItemLoader::load),
      today_(services.today ? std::move(services.today) : localToday),
      cleanQueue_(services.cleanQueue ? std::move(services.cleanQueue) : [] { JobStaging::removeAbandoned(); }),
      conversion_(settings.conversion()),
      signIn_(settings, main, session_),
      backgroundUploads_(settings.boolean(SettingsKey::backgroundUploads).value_or(false)),
      workDirectory_(services.workRoot.value_or(ShareWorkDirectory::defaultRoot())),
      startedAt_(clock_.now()) {
    removeAfterUpload_ = settings.boolean(SettingsKey::removeAfterUpload).value_or(false);
    // The callback holds alive_ weakly, so a sign-in that completes after the model is destroyed
    // does nothing.
    signIn_.setOnSignedIn([this, alive = std::weak_ptr<int>(alive_)](const SpaceUsage&) {
        if (alive.lock()) handleSignedIn();
    });
}

// The order matters: posted closures are disarmed first, then the workers are told to stop, and
// only then does the destructor wait for them. Workers hold references to members such as clock_,
// so they have to end before the members do.
ShareModel::~ShareModel() {
    alive_.reset();
    for (std::stop_source* source :
         {&lifetimeStop_, &loadStop_, &estimateStop_, &uploadStop_, &tickerStop_, &readStop_}) {
        source->request_stop();
    }
    // Ends the stream before the join, so that a reader waiting for another item is not left
    // waiting while joinAll blocks.
    itemStream_->finish();
    workers_.joinAll();
    // finish() and cancel() have removed the folder already, but a worker still winding down may
    // have written below it since. A share that was destroyed without either keeps its folder.
    if (ended_) workDirectory_.remove();
}

void ShareModel::changed() { observers_.notify(); }

// --- Beginning ---

void ShareModel::start(const std::vector<std::string>& arguments) {
    std::vector<ItemProvider> providers;
    providers.reserve(arguments.size());
    for (const std::string& argument : arguments) providers.push_back(ItemProvider::fromArgument(argument));
    // Has to be worked out before the next line moves the providers away.
    auto title = commonFolderName(providers);
    begin(std::move(providers), std::move(title));
}

// Sets the item list, the kinds and the folder name before any load can report back, because
// applyLoaded() relies on kinds_ having its full size. Without a title the new folder is named
// after today's date.
void ShareModel::begin(std::vector<ItemProvider> providers, std::optional<std::string> title) {
    // Cleaning up runs on a worker with copies of the paths and of cleanQueue_, so it neither
    // delays the sheet nor touches the model.
    workers_.start([root = workDirectory_.path().parent_path(), current = workDirectory_.path(), clean = cleanQueue_] {
        ShareWorkDirectory::removeStale(root, current);
        // What a share killed while it handed files over left in the queue.
        clean();
    });
    providers_ = std::move(providers);
    // One kind per provider, in the same order. The size of kinds_ serves from here on as the
    // number of shared items, including those that later fail to load.
    std::vector<Kind> kinds;
    kinds.reserve(providers_.size());
    for (const ItemProvider& provider : providers_) {
        // Provisional kinds let the summary and the conversion choices show before loading ends.
        // An item without a path counts as other until applyLoaded() replaces its kind from the
        // loaded item.
        if (!provider.path) {
            kinds.push_back(Kind::other);
            continue;
        }
        UploadItem named;
        named.name = provider.name();
        kinds.push_back(kindForExtension(named.fileExtension()));
    }
    kinds_ = std::move(kinds);
    newFolderName_ = title ? *title : defaultNewFolderName(today_());
    startBackendPrefetch();
    prepare();
    // Ready with the folders loading until the keyring answered.
    phase_ = Phase::ready;
    loadFolders();
}

// Publishes a shared future at once and fills it from a worker. Each of the three branches sets
// the promise, because a reader of backendTask_ would otherwise wait for a value that does not
// come.
void ShareModel::startBackendPrefetch() {
    auto promise = std::make_shared<std::promise<UploadBackend>>();
    backendTask_ = promise->get_future().share();
    workers_.start([promise, &settings = settings_, session = session_, stop = lifetimeStop_.get_token()] {
        // The value saved earlier, or else the default, answers whenever the server cannot be
        // asked or gives no answer.
        const UploadBackend fallback = settings.uploadBackend().value_or(settings.defaultUploadBackend());
        // Settings that cannot be read name no server: none is contacted, not even the default.
        const auto server = settings.readableServerURL();
        if (!server) {
            promise->set_value(fallback);
            return;
        }
        // The drive page is public: no credential goes with it.
        const KestrumClient client{*server, "", session};
        if (auto fetched = client.fetchUploadBackend(stop)) {
            // Only a fetched value is saved, together with the server it came from. The fallback
            // is passed on without being stored as if the server had confirmed it.
            settings.setUploadBackend(*fetched, *server);
            promise->set_value(*fetched);
        } else {
            promise->set_value(fallback);
        }
    });
}

void ShareModel::prepare() {
    try {
        workDirectory_.create();
    } catch (const std::exception& error) {
        // Loading reports its own failures; the upload makes what it needs.
        log(std::string("share: couldn't make the work folder: ") + error.what());
    }
    loadStop_ = std::stop_source();
    // The worker gets copies of the providers, the stream and the loader, and goes through main
    // for everything that belongs to the model.
    workers_.start([this, providers = providers_, stream = itemStream_, load = loadItem_, &main = main_,
                    alive = std::weak_ptr<int>(alive_), stop = loadStop_.get_token()] {
        TaskGroup<Loaded> group(loadsAtOnce, stop);
        // A sliding window over the providers: with six items, loads 0 to 3 start at once, and
        // each one that ends starts the next, first 4 and then 5.
        std::size_t next = 0;
        const auto startNext = [&] {
            const std::size_t index = next++;
            // The provider is copied into the task, while load is taken by reference: it lives in
            // the worker's closure, which outlasts the group.
            group.spawn([provider = providers[index], index, &load](std::stop_token) {
                Loaded loaded;
                loaded.index = index;
                // A failed load becomes a result with an error text, so it still counts towards
                // loadedCount_ and does not hold up the other items.
                try {
                    loaded.item = load(provider);
                } catch (const std::exception& error) {
                    loaded.error = error.what();
                }
                return loaded;
            });
        };
        while (next < providers.size() && next < loadsAtOnce) startNext();
        while (auto loaded = group.next()) {
            // After a cancellation the loads still running finish, unused.
            if (stop.stop_requested()) continue;
            // The item reaches the stream only after the model has recorded it.
            main.post([this, loaded = std::move(*loaded), stream, alive, stop] {
                // Checked again here because the share may have ended after the closure was
                // posted.
                if (stop.stop_requested()) return;
                if (alive.lock()) applyLoaded(loaded);
                if (loaded.item) stream->yield(*loaded.item);
            });
            if (next < providers.size()) startNext();
        }
        // Posted like the items, so that it queues behind them and the stream does not end before
        // the last one is in. It is reached after a cancellation too.
        main.post([stream] { stream->finish(); });
    });
}

// Loads end in any order: items_ grows in the order of completion, while kinds_ is corrected by
// the item's original index. A failure counts as loaded but lowers expectedCount().
void ShareModel::applyLoaded(const Loaded& loaded) {
    ++loadedCount_;
    if (loaded.item) {
        items_.push_back(*loaded.item);
        if (loaded.index < kinds_.size()) kinds_[loaded.index] = kindForExtension(loaded.item->fileExtension());
    } else {
        prepareErrors_.push_back(loaded.error);
    }
    changed();
    // True once every item is accounted for, loaded or failed: with five shared and two failures,
    // the fifth result starts the estimate over the three that remain.
    if (loadedCount_ >= static_cast<std::int64_t>(kinds_.size())) scheduleEstimate();
}

// --- Signing in and out, folders ---

void ShareModel::handleSignedIn() {
    signInNotice_.reset();
    phase_ = Phase::ready;
    loadFolders();
}

void ShareModel::loadFolders() {
    // Calls may overlap, for example at the start and again after a sign-in. Each takes a higher
    // ticket, and a result with an older one is ignored.
    const std::uint64_t ticket = ++latestRead_;
    foldersLoading_ = true;
    foldersError_.reset();
    readCredential([this, ticket](StoredClient stored) {
        // Only the newest read chooses the phase.
        if (ticket == latestRead_) applyCredential(std::move(stored));
    });
}

// Reads the stored credential on a worker and hands the outcome to then on the main executor. The
// result has three forms: a client, no client, or locked. When the model is gone or the share has
// ended, then is not called.
void ShareModel::readCredential(std::function<void(StoredClient)> then) {
    ++credentialReads_;
    changed();
    workers_.start([this, then = std::move(then), &settings = settings_, session = session_, &main = main_,
                    alive = std::weak_ptr<int>(alive_), stop = readStop_.get_token()] {
        StoredClient stored;
        try {
            stored.client = settings.client(session, stop);
        } catch (const CredentialError& error) {
            // Without a keyring the user signs in again, and the form reports why it fails.
            log("share: " + error.description());
            // Keeps a locked keyring apart from a missing credential: the first must not send the
            // user to the sign-in form.
            stored.locked = error.code() == CredentialErrorCode::locked;
        }
        main.post([this, then, stored = std::move(stored), alive, stop]() mutable {
            if (!alive.lock() || stop.stop_requested()) return;
            // Lowered before then runs, so this read no longer counts as pending while its own
            // result is handled.
            --credentialReads_;
            then(std::move(stored));
        });
    });
}

// Turns a credential read for the folder list into a phase: locked keeps the current one, no
// client leads to signIn, and a client leads to ready and a listing. Each path without a listing
// has to clear foldersLoading_ itself.
void ShareModel::applyCredential(StoredClient stored) {
    // An upload or hand-off under way keeps its phase whatever the keyring says.
    const bool choosing = phase_ == Phase::ready || phase_ == Phase::signIn;
    if (stored.locked) {
        // Not a sign-out: the credential may be there once the keyring is unlocked.
        if (choosing) uploadError_ = std::string(keyringLockedText);
        foldersLoading_ = false;
        changed();
        return;
    }
    // Clears only the message about the locked keyring, which no longer holds. Any other upload
    // error stays for the user to read.
    if (uploadError_ == keyringLockedText) uploadError_.reset();
    client_ = std::move(stored.client);
    if (!client_) {
        if (choosing) phase_ = Phase::signIn;
        foldersLoading_ = false;
        changed();
        return;
    }
    if (choosing) phase_ = Phase::ready;
    listFolders(*client_);
}

// The worker does the request and picks an outcome, but packs every change to the model into
// apply, which runs on the main executor behind one alive check. The failure branches leave
// folders_ as it was.
void ShareModel::listFolders(KestrumClient client) {
    foldersLoading_ = true;
    changed();
    workers_.start([this, client = std::move(client), &settings = settings_, &main = main_,
                    alive = std::weak_ptr<int>(alive_), stop = lifetimeStop_.get_token()] {
        std::function<void()> apply;
        try {
            auto folders = client.listFolders(stop);
            apply = [this, folders = std::move(folders)] {
                folders_ = folders;
                // Once Upload was pressed the destination is fixed: a late listing
                // changes the list, never the chosen folder.
                if (phase_ == Phase::ready || phase_ == Phase::signIn) {
                    // The last used folder is chosen again only if the new list still contains it.
                    // Otherwise the current selection stays.
                    const auto last = settings_.integer(SettingsKey::lastFolderID);
                    if (last && std::any_of(folders_.begin(), folders_.end(),
                                            [&](const Folder& folder) { return folder.id == *last; })) {
                        selectedFolderID_ = *last;
                    }
                }
                foldersLoading_ = false;
                changed();
            };
        } catch (const KestrumError& error) {
            if (error.code() == KestrumErrorCode::unauthorized) {
                // The stored sign-in is dropped on the worker before the form is shown, so that
                // the next credential read does not bring the refused one back.
                settings.signOut(stop);
                apply = [this] {
                    client_.reset();
                    // An upload or hand-off under way is not thrown back to the sign-in form.
                    if (phase_ == Phase::ready || phase_ == Phase::signIn) {
                        signInNotice_ = std::string(sessionEndedText);
                        phase_ = Phase::signIn;
                    }
                    foldersLoading_ = false;
                    changed();
                };
            } else {
                apply = [this, text = error.description()] {
                    foldersError_ = "Couldn't load folders: " + text;
                    foldersLoading_ = false;
                    changed();
                };
            }
        } catch (const std::exception& error) {
            apply = [this, text = std::string(error.what())] {
                foldersError_ = "Couldn't load folders: " + text;
                foldersLoading_ = false;
                changed();
            };
        }
        main.post([alive, apply = std::move(apply)] {
            if (alive.lock()) apply();
        });
    });
}

// The model changes only after settings.signOut has returned, so a credential read begun from the
// sign-in form does not find the old account.
void ShareModel::signOut() {
    workers_.start([this, &settings = settings_, &main = main_, alive = std::weak_ptr<int>(alive_),
                    stop = lifetimeStop_.get_token()] {
        settings.signOut(stop);
        main.post([this, alive] {
            if (!alive.lock()) return;
            client_.reset();
            folders_.clear();
            // Zero means that no folder is chosen; captureRequest() then leaves folderID unset.
            selectedFolderID_ = 0;
            phase_ = Phase::signIn;
            changed();
        });
    });
}

// --- Fields the sheet edits ---

void ShareModel::setSelectedFolderID(std::int64_t id) {
    selectedFolderID_ = id;
    changed();
}

void ShareModel::setUseNewFolder(bool value) {
    useNewFolder_ = value;
    changed();
}

void ShareModel::setNewFolderName(std::string value) {
    newFolderName_ = std::move(value);
    changed();
}

void ShareModel::setConversion(const ConversionSettings& value) {
    // Compared before the old value is overwritten. Setting the same values again is stored and
    // announced but does not restart the estimate.
    const bool different = value != conversion_;
    conversion_ = value;
    settings_.setConversion(value);
    changed();
    if (different) scheduleEstimate();
}

void ShareModel::setRemoveAfterUpload(bool value) {
    removeAfterUpload_ = value;
    settings_.setBoolean(SettingsKey::removeAfterUpload, value);
    changed();
}

void ShareModel::setBackgroundUploads(bool value) {
    backgroundUploads_ = value;
    settings_.setBoolean(SettingsKey::backgroundUploads, value);
    changed();
}

// --- The size estimate ---

void ShareModel::scheduleEstimate() {
    // Stops the running estimate before any early return, since whatever led to this call has made
    // its result out of date.
    estimateStop_.request_stop();
    // A partial total would mislead, so nothing is computed until every load has reported.
    // applyLoaded() calls again after the last one.
    if (loadedCount_ < static_cast<std::int64_t>(kinds_.size())) return;
    if (phase_ != Phase::ready && phase_ != Phase::signIn) return;
    if (items_.empty()) {
        // Every shared item failed to load: there is nothing to estimate, and the
        // sheet must not show an estimate as running.
        if (!kinds_.empty()) {
            estimatedBytes_ = 0;
            estimating_ = false;
            changed();
        }
        return;
    }
    // Files that go up unchanged need no sampling: the sum of their sizes is the answer, at once.
    if (!needsConversion()) {
        estimatedBytes_ = totalBytes();
        estimating_ = false;
        changed();
        return;
    }
    estimating_ = true;
    changed();
    estimateStop_ = std::stop_source();
    // Each run has a folder of its own, so a cancelled run that is still deleting its samples
    // cannot take away those of its successor.
    const auto folder = workDirectory_.path() / ("estimate-" + Uuid::make().text());
    // Items and settings are copied, so the computation works on one consistent state while the
    // user goes on editing.
    workers_.start([this, items = items_, conversion = conversion_, folder, &clock = clock_, &main = main_,
                    convert = convertPhotoSample_, alive = std::weak_ptr<int>(alive_),
                    stop = estimateStop_.get_token()] {
        // A burst of changes starts one computation: each cancels the wait before it.
        if (!clock.sleepFor(estimateDelay, stop)) return;
        const std::int64_t bytes = estimateConvertedSize(items, conversion, folder, photoSamples, stop, convert);
        // The samples are removed before the stop check, so a cancelled run cleans up as well. The
        // error code form keeps a failed removal from throwing on the worker.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (stop.stop_requested()) return;
        main.post([this, bytes, alive, stop] {
            // A newer estimate may have started between the post and this moment. Its own stop
            // source is fresh, so this token still tells that the older result is void.
            if (!alive.lock() || stop.stop_requested()) return;
            estimatedBytes_ = bytes;
            estimating_ = false;
            changed();
        });
    });
}

void ShareModel::cancelEstimate() {
    estimateStop_.request_stop();
    // A cancelled estimate stores nothing; the sheet must not show it as running.
    if (estimating_) {
        estimating_ = false;
        changed();
    }
}

// --- Upload ---

UploadRequest ShareModel::captureRequest() const {
    // Fixes the user's choices at one moment. The client is left out, and the callers add it after
    // reading the credential again.
    UploadRequest request;
    if (selectedFolderID_ != 0) request.folderID = selectedFolderID_;
    // A chosen id that is not in the current list still goes into the request, but without a name
    // and path.
    const auto chosen = std::find_if(folders_.begin(), folders_.end(),
                                     [&](const Folder& folder) { return folder.id == selectedFolderID_; });
    if (chosen != folders_.end()) {
        request.folderName = chosen->name;
        request.folderPath = chosen->path;
    }
    // A name typed earlier is ignored while the new folder is switched off, and a blank one counts
    // as none.
    if (useNewFolder_) request.newFolderName = trimmedOrNil(newFolderName_);
    request.conversion = conversion_;
    request.removeAfterUpload = removeAfterUpload_;
    return request;
}

void ShareModel::upload() {
    if (!canUpload()) return;
    // The destination and the road are fixed now; the credential is read again (the
    // other program may have signed out since) before the road is taken.
    readCredential([this, request = captureRequest(), handOff = mustHandOff()](StoredClient stored) mutable {
        // The state is tested again because it may have changed during the read. uploadPossible()
        // is used instead of canUpload(), since another read, such as one for the folders, may be
        // pending and must not block this upload.
        if (!takeCredential(std::move(stored)) || !uploadPossible()) return;
        request.client = *client_;
        // Puts expectedCount() back to the shared items, in case an earlier retry had narrowed it.
        retryCount_.reset();
        cancelEstimate();
        if (!roads_) return;
        // Uses the road decided when Upload was pressed, even if a setting has changed since.
        if (handOff) {
            roads_->handOff(*this, request);
        } else {
            roads_->uploadHere(*this, request);
        }
    });
}

// Stores the outcome of a read made for an upload or a retry and tells whether a client is there.
// Unlike applyCredential() it leaves the phase alone and lists no folders.
bool ShareModel::takeCredential(StoredClient stored) {
    if (stored.locked) {
        uploadError_ = std::string(keyringLockedText);
        changed();
        return false;
    }
    if (uploadError_ == keyringLockedText) uploadError_.reset();
    client_ = std::move(stored.client);
    changed();
    return client_.has_value();
}

void ShareModel::retryFailures() {
    // A pending read also blocks a second press, which would otherwise queue the same items twice.
    if (failures_.empty() || readingCredential()) return;
    readCredential([this, request = captureRequest()](StoredClient stored) mutable {
        if (!takeCredential(std::move(stored)) || failures_.empty()) return;
        request.client = *client_;
        retryNow(request);
    });
}

// Feeds the failed items through a ready-made stream in place of itemStream_. The list of failures
// itself is not cleared here.
void ShareModel::retryNow(const UploadRequest& request) {
    std::vector<UploadItem> items;
    items.reserve(failures_.size());
    for (const Failure& failure : failures_) items.push_back(failure.item);
    // From now on progress is measured against the retried items: two failures out of ten give an
    // expected count of 2, not 10.
    retryCount_ = static_cast<std::int64_t>(items.size());
    changed();
    if (!roads_) return;
    roads_->retryHere(*this, request, AsyncStream<UploadItem>::of(std::move(items)));
}

// --- Progress of an upload inside this program ---

void ShareModel::recordStarted(const UploadItem& item, bool converting) {
    active_.push_back(ActiveItem{item.id, item.name, converting ? Stage::converting : Stage::uploading});
    changed();
}

void ShareModel::recordUploading(const Uuid& id, const std::string& name) {
    const auto entry = std::find_if(active_.begin(), active_.end(), [&](const ActiveItem& a) { return a.id == id; });
    // An id that is not active is ignored, for instance when the item has already succeeded or
    // failed.
    if (entry == active_.end()) return;
    entry->stage = Stage::uploading;
    // The name is taken over along with the stage, as the file being sent may be called something
    // else than the item that was started.
    entry->name = name;
    changed();
}

void ShareModel::recordSucceeded(const UploadItem& item, const UploadItem& uploaded,
                                 const std::optional<std::string>& note) {
    // Active entries carry the id of the original item, so that one is matched and not the id of
    // the uploaded file.
    std::erase_if(active_, [&](const ActiveItem& a) { return a.id == item.id; });
    ++doneCount_;
    ++uploadedCount_;
    // Sizes come from files: the totals saturate instead of wrapping.
    if (__builtin_add_overflow(originalBytes_, std::max<std::int64_t>(item.size, 0), &originalBytes_)) {
        originalBytes_ = std::numeric_limits<std::int64_t>::max();
    }
    if (__builtin_add_overflow(uploadedBytes_, std::max<std::int64_t>(uploaded.size, 0), &uploadedBytes_)) {
        uploadedBytes_ = std::numeric_limits<std::int64_t>::max();
    }
    if (note) notes_.push_back(*note);
    changed();
}

void ShareModel::recordFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                              const std::optional<std::string>& note) {
    std::erase_if(active_, [&](const ActiveItem& a) { return a.id == item.id; });
    // The failure gets an id of its own, apart from the item's, so two failures of the same item
    // remain distinct.
    failures_.push_back(Failure{Uuid::make(), item, message});
    if (unauthorized) aborted_ = true;
    if (note) notes_.push_back(*note);
    changed();
}

// Finished and failed items count as whole and active ones by their fraction: with 4 expected, 1
// done, 1 failed and one at 0.5, progress is 2.5 / 4 = 0.625. The result is capped at 1, and
// without expected items it is 0, which avoids dividing by zero.
void ShareModel::updateProgress() {
    const ProgressBoard::Snapshot snapshot = board_->snapshot();
    activeFractions_ = snapshot.fractions;
    sentBytes_ = snapshot.bytesSent;
    const std::int64_t expected = expectedCount();
    if (expected <= 0) {
        overallProgress_ = 0;
    } else {
        double inFlight = 0;
        for (const auto& [id, fraction] : snapshot.fractions) inFlight += fraction;
        const double counted = inFlight + static_cast<double>(doneCount_) + static_cast<double>(failures_.size());
        overallProgress_ = std::min(counted / static_cast<double>(expected), 1.0);
    }
    elapsed_ = std::chrono::duration<double>(clock_.now() - startedAt_).count();
    changed();
}

void ShareModel::tick() {
    updateProgress();
    const Clock::TimePoint now = clock_.now();
    const double seconds = std::chrono::duration<double>(now - sampledAt_).count();
    // Short spans give jumpy rates. The old sample is kept until a full second has passed, so the
    // span grows over several ticks.
    if (seconds < 1.0) return;
    // The byte count may drop below the last sample; that gives a rate of 0, not a negative one.
    double rate = std::max(static_cast<double>(sentBytes_ - sampledBytes_) / seconds, 0.0);
    // Smooths the rate: after 1000 bytes a second, a sample of 2000 gives 0.4 * 2000 + 0.6 * 1000
    // = 1400. Zero means there is no earlier rate, so the first sample counts in full.
    if (bytesPerSecond_ != 0) rate = 0.4 * rate + 0.6 * bytesPerSecond_;
    bytesPerSecond_ = rate;
    sampledBytes_ = sentBytes_;
    sampledAt_ = now;
    changed();
}

void ShareModel::startTicker() {
    // Stops an earlier ticker first, so that two of them do not sample side by side. The new
    // source is needed because a stopped one cannot be used again.
    tickerStop_.request_stop();
    tickerStop_ = std::stop_source();
    sampledAt_ = clock_.now();
    sampledBytes_ = 0;
    workers_.start([this, &clock = clock_, &main = main_, alive = std::weak_ptr<int>(alive_),
                    stop = tickerStop_.get_token()] {
        // Posts before it sleeps, so the first tick comes at once. The token is checked again in
        // the closure, which makes a tick queued before stopTicker() harmless.
        do {
            main.post([this, alive, stop] {
                if (alive.lock() && !stop.stop_requested()) tick();
            });
        } while (clock.sleepFor(tickInterval, stop));
    });
}

void ShareModel::stopTicker() { tickerStop_.request_stop(); }

// --- Ending ---

void ShareModel::finish() {
    // Whichever of finish() and cancel() comes first ends the share. Later calls return here, so
    // just one of the two callbacks runs, and it runs once.
    if (ended_) return;
    ended_ = true;
    loadStop_.request_stop();
    tickerStop_.request_stop();
    readStop_.request_stop();
    // A share that has ended has nothing to estimate, and the estimate writes below
    // the work folder that goes now.
    estimateStop_.request_stop();
    workDirectory_.remove();
    // Called last, when the work is stopped and the folder removed, so the callback finds the
    // share fully ended.
    onFinish_();
}

// Unlike finish(), this also stops the upload and the requests tied to lifetimeStop_, and ends the
// item stream so that its reader gets no more items.
void ShareModel::cancel() {
    if (ended_) return;
    ended_ = true;
    // The backend prefetch too: an upload run that waits for it ends with the share.
    for (std::stop_source* source :
         {&estimateStop_, &loadStop_, &uploadStop_, &tickerStop_, &readStop_, &lifetimeStop_}) {
        source->request_stop();
    }
    itemStream_->finish();
    workDirectory_.remove();
    onCancel_();
}

// --- Derived values ---

std::int64_t ShareModel::pendingCount() const {
    return std::max<std::int64_t>(static_cast<std::int64_t>(kinds_.size()) - loadedCount_, 0);
}

// Stops at the largest value on overflow, because a wrapped sum would show as a negative size.
std::int64_t ShareModel::totalBytes() const {
    std::int64_t total = 0;
    for (const UploadItem& item : items_) {
        if (__builtin_add_overflow(total, item.size, &total)) return std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

bool ShareModel::hasImages() const { return std::find(kinds_.begin(), kinds_.end(), Kind::image) != kinds_.end(); }

bool ShareModel::hasVideos() const { return std::find(kinds_.begin(), kinds_.end(), Kind::video) != kinds_.end(); }

std::int64_t ShareModel::uploadingCount() const {
    return std::count_if(active_.begin(), active_.end(), [](const ActiveItem& a) { return a.stage == Stage::uploading; });
}

std::int64_t ShareModel::convertingCount() const {
    return std::count_if(active_.begin(), active_.end(),
                         [](const ActiveItem& a) { return a.stage == Stage::converting; });
}

// The number that progress is measured against: the retried items during a retry, otherwise the
// shared ones without those that failed to load. Ten shared with two load failures give 8.
std::int64_t ShareModel::expectedCount() const {
    if (retryCount_) return *retryCount_;
    return std::max<std::int64_t>(
        static_cast<std::int64_t>(kinds_.size()) - static_cast<std::int64_t>(prepareErrors_.size()), 0);
}

std::string ShareModel::summary() const {
    const auto images = std::count(kinds_.begin(), kinds_.end(), Kind::image);
    const auto videos = std::count(kinds_.begin(), kinds_.end(), Kind::video);
    const auto all = static_cast<std::int64_t>(kinds_.size());
    return shareSummary(images, videos, all - images - videos, loadedCount_, all, totalBytes());
}

// A stored address that is not blank comes first. A client without one is labelled as an API key,
// and with neither there is no label.
std::optional<std::string> ShareModel::accountLabel() const {
    if (auto email = settings_.text(SettingsKey::accountEmail)) {
        if (auto trimmed = trimmedOrNil(*email)) return trimmed;
    }
    if (client_) return "API key";
    return std::nullopt;
}

bool ShareModel::mustHandOff() const { return backgroundUploads_ || removeAfterUpload_ || needsFFmpeg(); }

// Without videos the answer is no. A target format that needs FFmpeg decides for any video, an
// unchanged video needs none, and otherwise the source container decides. That last test sees
// loaded items only, so the answer can turn to yes while items are still arriving.
bool ShareModel::needsFFmpeg() const {
    if (!hasVideos()) return false;
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function that takes a format.
    if (kestrum::needsFFmpeg(conversion_.video.format)) return true;
    if (conversion_.video.isOriginal()) return false;
    return std::any_of(items_.begin(), items_.end(), [](const UploadItem& item) {
        const std::string extension = item.fileExtension();
        return extension == "webm" || extension == "mkv";
    });
}

bool ShareModel::needsConversion() const {
    return (hasImages() && !conversion_.image.isOriginal()) || (hasVideos() && !conversion_.video.isOriginal());
}

// Stricter than uploadPossible(): while a credential is being read the button stays off, so one
// press cannot start two uploads.
bool ShareModel::canUpload() const { return uploadPossible() && !readingCredential(); }

bool ShareModel::uploadPossible() const {
    // An upload can start just once from the item stream; later attempts go through
    // retryFailures(). Items still loading count as expected, so the user need not wait for them.
    if (phase_ != Phase::ready || initialStreamStarted_ || expectedCount() <= 0) return false;
    return !useNewFolder_ || !newFolderNameTooShort();
}

bool ShareModel::newFolderNameTooShort() const {
    const auto name = trimmedOrNil(newFolderName_);
    // Spaces at the ends do not help: " ab " is trimmed to two characters and refused, while "abc"
    // passes.
    return !name || perceivedCharacterCount(*name) < shortestNewFolderName;
}

std::optional<std::string> ShareModel::bytesText() const { return sizeComparisonText(originalBytes_, uploadedBytes_); }

ShareModel::Kind ShareModel::kindForExtension(std::string_view extension) {
    switch (kestrum::kindForExtension(extension)) {
        case FileKind::image: return Kind::image;
        case FileKind::movie: return Kind::video;
        case FileKind::other: return Kind::other;
    }
    // Reached only by a value outside the listed ones. The switch has no default, so a compiler
    // can warn when a new FileKind is not handled.
    return Kind::other;
}

std::string ShareModel::defaultNewFolderName(std::chrono::year_month_day date) {
    char text[32];
    // Zero padding keeps the names in date order when sorted as text: March is written 03.
    // snprintf cuts the text to the buffer instead of writing past it.
    std::snprintf(text, sizeof text, "Photos %04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace kestrum
