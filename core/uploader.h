#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async_limiter.h"
#include "base/clock.h"
#include "core/kestrum_client.h"
#include "core/upload_backend.h"
#include "core/upload_item.h"
#include "core/upload_route.h"
#include "platform/http/http_client.h"

namespace kestrum {

// Moves one file's contents to the drive by one of three routes, each ending with
// a file entry on the drive:
//   presigned  one PUT to a presigned storage URL (files below 100 MiB);
//   multipart  signed part PUTs, at most 3 of a file at once (100 MiB and more);
//   form-data  one multipart/form-data POST to the service (other backends).
// routeFor() chooses among them. Copies share the storage limiter: at most its slot
// count of storage PUTs (single PUTs and parts together) are in flight for
// everything sent through it. Progress callbacks receive the bytes sent so far, on
// the transfer's thread; through upload(), a count that never goes back, also when
// a part or an attempt starts again.
class Uploader {
public:
    using Progress = std::function<void(std::int64_t)>;

    static constexpr std::ptrdiff_t storageSlots = 6;

    // `clock` times the retry back-off waits of storage PUTs.
    Uploader(KestrumClient client, UploadBackend backend,
             std::shared_ptr<AsyncLimiter> limiter = std::make_shared<AsyncLimiter>(storageSlots),
             Clock& clock = SystemClock::shared())
        : client_(std::move(client)),
          backend_(std::move(backend)),
          storageLimiter_(std::move(limiter)),
          clock_(&clock) {}

    const KestrumClient& client() const { return client_; }
    const UploadBackend& backend() const { return backend_; }
    const AsyncLimiter& storageLimiter() const { return *storageLimiter_; }

    // By the route routeFor() gives for this uploader's backend and the item's size.
    void upload(const UploadItem& item, std::optional<std::int64_t> parentID, const Progress& progress,
                std::stop_token stop = {}) const;
    // By the route given (a benchmark may force one).
    void upload(UploadRoute route, const UploadItem& item, std::optional<std::int64_t> parentID,
                const Progress& progress, std::stop_token stop = {}) const;

    // Presign, PUT under a limiter slot, then create the entry.
    void uploadPresigned(const UploadItem& item, std::optional<std::int64_t> parentID, const Progress& progress,
                         std::stop_token stop = {}) const;
    void uploadMultipart(const UploadItem& item, std::optional<std::int64_t> parentID, const Progress& progress,
                         std::stop_token stop = {}) const;
    void uploadFormData(const UploadItem& item, std::optional<std::int64_t> parentID, const Progress& progress,
                        std::stop_token stop = {}) const;

    nlohmann::json payload(const UploadItem& item, std::optional<std::int64_t> parentID) const;

    // One storage PUT with up to three attempts: a transport failure or a status of
    // 500 and above is retried after 2 s, then 4 s; anything else below 200-299
    // becomes KestrumError storage with the storage's <Message>. Cancellation, in a
    // transfer or a wait, throws CancelledError at once.
    static HttpResponse putToStorage(const HttpRequest& request, const HttpClient& session, const Progress& progress,
                                     std::stop_token stop = {}, Clock& clock = SystemClock::shared());

private:
    void createEntry(const UploadItem& item, std::optional<std::int64_t> parentID, const std::string& key,
                     std::stop_token stop) const;

    KestrumClient client_;
    UploadBackend backend_;
    std::shared_ptr<AsyncLimiter> storageLimiter_;
    Clock* clock_;
};

// The last non-empty "/"-separated piece of a storage key; a key without one is used whole.
std::string fileName(std::string_view storageKey);

// The text between the first "<Message>" and the next "</Message>" of a storage
// error document, as it stands; none when either is missing or the body is not UTF-8.
std::optional<std::string> storageErrorMessage(std::string_view body);

}  // namespace kestrum
