/*
 * Tests the upload routes (single presigned PUT, multipart, form-data) against an in-process fake
 * HTTP client, with real files in a temporary folder and a manual clock in place of real waits. A
 * test builds an item, may set an override for single answers, and runs the uploader; each request
 * reaches Service::answer, which asks the override first and then falls back to a standard reply.
 * The fake records the requests, and the test checks their order, bodies and headers afterwards.
 * Part PUTs run in parallel, so state shared by handlers and progress callbacks is atomic or
 * locked. Other tests drive putToStorage, storageErrorMessage, MultipartPlan and PartProgress
 * directly.
 */
#include "core/uploader.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kestrum_error.h"
#include "core/multipart_plan.h"
#include "core/part_progress.h"
#include "platform/files/read_only_file.h"
#include "platform/http/http_error.h"
#include "support/fake_http_client.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeHttpClient;
using testing::RecordedRequest;
using testing::TempDir;

// Doubles as the mark of storage traffic: a request whose URL starts with it counts as a storage
// PUT, anything else as a call to the service.
constexpr const char* storageHost = "https://storage.example.org";

// A service and its storage as the routes expect them; a test overrides single answers.
struct Service {
    using Override = std::function<std::optional<HttpResponse>(const RecordedRequest&, std::stop_token)>;
    // Returning nullopt hands the request on to the standard reply, and throwing stands for a
    // transport failure or a cancellation. Set it before the upload starts. It may run on several
    // threads at once during a multipart upload, so an override that changes shared state has to
    // lock it.
    Override override;
    std::atomic<int> partsInFlight{0};
    std::atomic<int> mostPartsInFlight{0};

    // Service routes are matched by the end of the path and storage by the start of the URL.
    // Whatever matches neither, such as complete, abort and entries, gets an empty 200, so a test
    // that expects a failure there has to override it.
    HttpResponse answer(const RecordedRequest& request, std::stop_token stop) {
        if (override) {
            if (auto response = override(request, stop)) return *response;
        }
        const std::string path = request.path();
        if (path.ends_with("/s3/simple/presign")) {
            return FakeHttpClient::reply(200, {{"url", std::string(storageHost) + "/bucket/uploads/a/b.jpg?X-Amz-Signature=abc"},
                                               {"key", "uploads/a/b.jpg"}});
        }
        if (path.ends_with("/s3/multipart/create")) {
            return FakeHttpClient::reply(200, {{"uploadId", "U1"}, {"key", "uploads/x/big.bin"}});
        }
        if (path.ends_with("/s3/multipart/batch-sign-part-urls")) {
            json urls = json::array();
            // The parsed body is kept in a local so that the loop's reference into it stays valid.
            const json asked = request.json();
            for (const auto& n : asked["partNumbers"]) {
                // The number becomes part of the path, so part 3 is PUT to /part/3?sig=1 and the
                // storage branch below can tell from the URL alone which part arrived.
                urls.push_back({{"partNumber", n}, {"url", std::string(storageHost) + "/part/" + n.dump() + "?sig=1"}});
            }
            return FakeHttpClient::reply(200, {{"urls", urls}});
        }
        if (request.url.starts_with(storageHost)) {
            if (path.starts_with("/part/")) {
                const int now = ++partsInFlight;
                // Raises the recorded maximum without a lock. When the exchange fails, seen is
                // reloaded with the current value: with now at 3 and seen at 1, if another thread
                // has just stored 2, the loop sees 3 > 2 and tries again. It ends once the maximum
                // is at least now.
                int seen = mostPartsInFlight.load();
                while (now > seen && !mostPartsInFlight.compare_exchange_weak(seen, now)) {
                }
                --partsInFlight;
                // Cuts the part number out of the path: for /part/3?sig=1 the '?' is at index 7,
                // so one character is taken from index 6 and the ETag is "etag-3", quotes
                // included. Without a '?' the length is huge and substr stops at the end, so
                // /part/x gives "etag-x".
                return FakeHttpClient::text(200, "", {{"ETag", "\"etag-" + path.substr(6, path.find('?') - 6) + "\""}});
            }
            return FakeHttpClient::text(200, "", {{"ETag", "\"whole\""}});
        }
        return FakeHttpClient::text(200, "");
    }
};

// The order of the members matters: uploader is built last, from http, storageLimiter and clock,
// and http's handler reaches into service. Each test makes its own fixture, so recorded requests
// and slots do not carry over.
struct UploaderFixture {
    TempDir dir;
    Service service;
    // The handler holds this, so a fixture has to stay where it was built; a copy or a move would
    // leave the handler answering from the old object's service.
    std::shared_ptr<FakeHttpClient> http =
        std::make_shared<FakeHttpClient>([this](const auto& request, auto stop) { return service.answer(request, stop); });
    // With true, waits end on their own and are recorded in sleeps(), so a test of retries takes
    // no real time.
    ManualClock clock{true};
    std::shared_ptr<AsyncLimiter> storageLimiter = std::make_shared<AsyncLimiter>(Uploader::storageSlots);
    Uploader uploader{KestrumClient{"https://drive.example.org", "secret-key", http}, UploadBackend{"b-1", "s3", true},
                      storageLimiter, clock};

    // The recorded size is the content's length at this moment. Tests that need a file that
    // changed alter item.size afterwards instead of the file.
    UploadItem item(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        testing::writeFile(path, content);
        return UploadItem{Uuid::make(), path, name, static_cast<std::int64_t>(content.size()), std::nullopt};
    }
    // A sparse file of `size` bytes with a marker written at each part's start.
    UploadItem bigItem(std::int64_t size) {
        const auto path = dir / "big.bin";
        {
            // Only creates the file; truncate() then gives it its full length without writing the
            // data, and the untouched ranges read as zeros.
            std::ofstream out(path, std::ios::binary);
        }
        EXPECT_EQ(truncate(path.c_str(), size), 0);
        // Opening with in as well as out keeps the contents; out alone would cut the file back to
        // zero bytes.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        const auto plan = MultipartPlan::forSize(size);
        // The markers make each part's bytes differ, so a part read from the wrong offset gets
        // another hash. The last part must be at least as long as its marker, or the write would
        // grow the file past size: "part 3" has 6 bytes and fits the 7-byte tail used further
        // down.
        for (std::int64_t n = 1; n <= plan.partCount; ++n) {
            out.seekp(plan.offset(n));
            out << "part " << n;
        }
        return UploadItem{Uuid::make(), path, "big.bin", size, std::nullopt};
    }
    // Keeps the order in which the fake lists the requests. For parts of one batch that order is
    // not fixed, since they run at once.
    std::vector<RecordedRequest> storagePuts() const {
        std::vector<RecordedRequest> puts;
        for (auto& r : http->requests()) {
            if (r.url.starts_with(storageHost)) puts.push_back(r);
        }
        return puts;
    }
};

// Reads the expected range straight from the file and hashes it with the same FNV-1a helper's
// result type as the recorded bodyHash, so that parts of 20 MiB can be compared without keeping
// their bodies.
std::uint64_t hashOfRange(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) {
    auto file = ReadOnlyFile::open(path);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    file->readAt(bytes.data(), bytes.size(), offset);
    return testing::fnv1a(bytes);
}

using testing::thrownBy;

// The extension is lower-cased and decides the MIME type: "Photo.JPG" gives "jpg" and
// "image/jpeg". A missing parent is sent as an empty string and not as null, while a given one
// stays a number.
TEST(Uploader, PayloadAndStorageKeyNames) {
    UploaderFixture f;
    const auto item = f.item("Photo.JPG", "x");
    EXPECT_EQ(f.uploader.payload(item, std::nullopt),
              (json{{"clientName", "Photo.JPG"}, {"clientMime", "image/jpeg"}, {"clientSize", 1},
                    {"clientExtension", "jpg"}, {"uploadType", "kestrum"}, {"backendId", "b-1"},
                    {"parentId", ""}, {"relativePath", ""}}));
    EXPECT_EQ(f.uploader.payload(item, 42)["parentId"], 42);

    // The name is the last non-empty piece of the key, with slashes at the end ignored: "a/b/"
    // gives "b" and "//x//" gives "x". A key that is just "/" stays "/", and an empty key stays
    // empty.
    const std::pair<std::string, std::string> keys[] = {
        {"a/b/c.jpg", "c.jpg"}, {"a/b/", "b"}, {"plain.txt", "plain.txt"}, {"/", "/"}, {"", ""}, {"//x//", "x"}};
    for (const auto& [key, name] : keys) EXPECT_EQ(fileName(key), name) << key;
}

// The order of the three calls is the point: presign, then the PUT, then the entry. An entry
// created before the PUT could point at an object that was never stored. The acl comes with blanks
// and a newline around it to show that it is trimmed before it becomes a header.
TEST(Uploader, PresignedRouteStoresTheBytesThenCreatesTheEntry) {
    UploaderFixture f;
    f.service.override = [](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
        if (r.path().ends_with("/presign")) {
            return FakeHttpClient::reply(200, {{"url", std::string(storageHost) + "/b/k?X-Amz-Signature=s"},
                                               {"key", "uploads/2024/Photo.jpg"},
                                               {"acl", "  public-read \n"}});
        }
        return std::nullopt;
    };
    const auto item = f.item("Photo.jpg", "the photo's bytes");
    std::vector<std::int64_t> progress;
    f.uploader.uploadPresigned(item, 42, [&](std::int64_t sent) { progress.push_back(sent); });

    const auto all = f.http->requests();
    // ASSERT and not EXPECT, because the lines below index into the list and would read past its
    // end if a call were missing.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].path(), "/api/v1/s3/simple/presign");
    EXPECT_EQ(all[0].json()["parentId"], 42);
    const auto& put = all[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, "the photo's bytes");
    EXPECT_EQ(put.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(put.header("x-amz-acl"), "public-read");
    EXPECT_FALSE(put.header("Authorization")) << "the credential never goes to storage";
    EXPECT_EQ(put.timeout, 300s);
    EXPECT_TRUE(put.bodyFollowsRedirects) << "storage may move a PUT elsewhere";
    EXPECT_FALSE(all[0].bodyFollowsRedirects) << "the service's calls never carry a body across a redirect";
    EXPECT_EQ(all[2].path(), "/api/v1/s3/entries");
    // The entry request repeats the whole payload and adds a filename to it, so a field added to
    // payload() is expected here too.
    json entry = f.uploader.payload(item, 42);
    entry["filename"] = "Photo.jpg";
    EXPECT_EQ(all[2].json(), entry);
    // The body is 17 bytes long, and the fake reports it in a single step.
    EXPECT_EQ(progress, std::vector<std::int64_t>{17});
}

// Covers a missing key, a url that is not a string, a url that is not http, and an acl whose line
// break would start a second header. All four end in the same error, straight after presign.
TEST(Uploader, PresignRepliesThatCannotBeUsedSendNothingToStorage) {
    const json replies[] = {
        {{"url", "https://s/x"}},
        {{"url", 5}, {"key", "k"}},
        {{"url", "file:///etc/passwd"}, {"key", "k"}},
        {{"url", "https://s/x"}, {"key", "k"}, {"acl", "private\r\nx-amz-grant-full-control: id=evil"}},
    };
    for (const auto& reply : replies) {
        UploaderFixture f;
        f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
            if (r.path().ends_with("/presign")) return FakeHttpClient::reply(200, reply);
            return std::nullopt;
        };
        const auto item = f.item("a.txt", "abc");
        const auto error = thrownBy<KestrumError>([&] { f.uploader.uploadPresigned(item, std::nullopt, {}); });
        EXPECT_EQ(error.description(), "Unexpected response from Kestrum (presign).") << reply.dump();
        // Counts all requests and not storagePuts(): the URLs in these replies do not start with
        // storageHost, so a PUT to one of them would escape that filter.
        EXPECT_EQ(f.http->requests().size(), 1u) << reply.dump();
        // A failure must leave all six slots free, or later PUTs of the same job would have fewer
        // to share.
        EXPECT_EQ(f.storageLimiter->available(), 6);
    }
}

// An acl that is blank once trimmed, or that is no string, is left out and the upload goes on.
// This differs from an acl with a line break inside, which makes the whole reply unusable.
TEST(Uploader, BlankOrOddAclSendsNoHeader) {
    for (const json& acl : {json("   "), json(7)}) {
        UploaderFixture f;
        f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
            if (r.path().ends_with("/presign")) {
                return FakeHttpClient::reply(200, {{"url", std::string(storageHost) + "/x"}, {"key", "k"}, {"acl", acl}});
            }
            return std::nullopt;
        };
        f.uploader.uploadPresigned(f.item("a.txt", "abc"), std::nullopt, {});
        ASSERT_EQ(f.storagePuts().size(), 1u);
        EXPECT_FALSE(f.storagePuts()[0].header("x-amz-acl"));
    }
}

TEST(Uploader, FileThatChangedSizeIsNotUploaded) {
    UploaderFixture f;
    auto item = f.item("a.txt", "abcdef");
    // The file holds 6 bytes while the item claims 10. The check has to come before the PUT, so
    // neither storage nor the entry call may be reached; whether presign was asked first is left
    // open here.
    item.size = 10;
    const auto error = thrownBy<FileError>([&] { f.uploader.uploadPresigned(item, std::nullopt, {}); });
    EXPECT_EQ(error.code(), FileErrorCode::sizeChanged);
    EXPECT_TRUE(f.storagePuts().empty());
    EXPECT_TRUE(f.http->requestsTo("/s3/entries").empty());
}

// Presign gets its standard reply, so the refusal comes from storage itself. The text shown to the
// user is taken from the Message element of the XML body, and the status is put in front of it.
TEST(Uploader, StorageRefusalShowsTheStorageMessageAndCreatesNoEntry) {
    UploaderFixture f;
    f.service.override = [](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
        if (r.url.starts_with(storageHost)) {
            return FakeHttpClient::text(403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                                             "<Message>Request has expired</Message></Error>");
        }
        return std::nullopt;
    };
    const auto error = thrownBy<KestrumError>([&] { f.uploader.uploadPresigned(f.item("a.txt", "abc"), 1, {}); });
    EXPECT_EQ(error.description(), "Storage upload failed (HTTP 403): Request has expired");
    EXPECT_EQ(f.storagePuts().size(), 1u) << "a 4xx is not retried";
    // No recorded wait means that the refusal was final at once, with no pause before giving up.
    EXPECT_TRUE(f.clock.sleeps().empty());
    EXPECT_TRUE(f.http->requestsTo("/s3/entries").empty());
    EXPECT_EQ(f.storageLimiter->available(), 6);
}

// Server errors get up to three attempts, while a 404 or a 301 that comes back as the answer fails
// on the first. After the third 503 the error carries that status and the message from the body.
TEST(StoragePut, ServerErrorsAreRetriedWithGrowingWaits) {
    struct Case {
        std::vector<long> statuses;
        std::size_t attempts;
        std::optional<long> failure;
    };
    const Case cases[] = {
        {{503, 503, 200}, 3, std::nullopt},
        {{503, 503, 503}, 3, 503},
        {{500, 200}, 2, std::nullopt},
        {{404}, 1, 404},
        {{301}, 1, 301},
    };
    for (const auto& c : cases) {
        std::size_t attempt = 0;
        // at() guards the number of attempts: one attempt more than the listed statuses throws
        // std::out_of_range, which the catch below does not take, so the test fails.
        FakeHttpClient http([&](const auto&, auto) { return FakeHttpClient::text(c.statuses.at(attempt++), "<Message>m</Message>"); });
        ManualClock clock(true);
        std::vector<std::int64_t> progress;
        HttpRequest request(std::string(storageHost) + "/x", "PUT");
        request.setBody(std::string("12345"));
        try {
            Uploader::putToStorage(request, http, [&](std::int64_t n) { progress.push_back(n); }, {}, clock);
            // Reached only when nothing was thrown, so the case must not expect a failure. The
            // other way round, an unexpected error fails in the catch, where its status is
            // compared with an empty failure.
            EXPECT_FALSE(c.failure);
        } catch (const KestrumError& error) {
            EXPECT_EQ(error.code(), KestrumErrorCode::storage);
            EXPECT_EQ(error.status(), c.failure);
            EXPECT_EQ(error.message(), "m");
        }
        EXPECT_EQ(attempt, c.attempts);
        std::vector<Clock::Duration> waits;
        // The wait before attempt i + 1 is 2 * i seconds: three attempts give 2 s and 4 s, two
        // give 2 s, and one gives none.
        for (std::size_t i = 1; i < c.attempts; ++i) waits.push_back(std::chrono::seconds(2 * i));
        EXPECT_EQ(clock.sleeps(), waits);
        // A 0 in the reports would mean that the count was reset. That is kept for lost
        // transports, as the next test shows.
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 0), 0) << "a status retry keeps the progress";
    }
}

// A transport error starts the count again, unlike an error status. The same request object serves
// all three clients, so putToStorage must leave it usable for another send.
TEST(StoragePut, TransportErrorsResetProgressAndCancellationIsNotRetried) {
    ManualClock clock(true);
    HttpRequest request(std::string(storageHost) + "/x", "PUT");
    request.setBody(std::string("12345"));
    std::vector<std::int64_t> progress;
    int attempt = 0;
    FakeHttpClient flaky([&](const auto&, auto) {
        if (attempt++ == 0) throw HttpError(HttpErrorCode::connectionLost, "lost");
        return FakeHttpClient::text(200, "");
    });
    Uploader::putToStorage(request, flaky, [&](std::int64_t n) { progress.push_back(n); }, {}, clock);
    // The first attempt counts its 5 bytes and is then lost, the count goes back to 0, and the
    // second attempt counts 5 again. Hiding this step back is left to the caller.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{5, 0, 5}));

    attempt = 0;
    FakeHttpClient timingOut([&](const auto&, auto) -> HttpResponse {
        ++attempt;
        throw HttpError(HttpErrorCode::timedOut, "timed out");
    });
    // After the third attempt the last HttpError comes out as it is, not wrapped in a storage
    // error, so callers can still tell a timeout from a refusal.
    EXPECT_EQ(thrownBy<HttpError>([&] { Uploader::putToStorage(request, timingOut, {}, {}, clock); }).code(),
              HttpErrorCode::timedOut);
    EXPECT_EQ(attempt, 3);

    attempt = 0;
    FakeHttpClient cancelled([&](const auto&, auto) -> HttpResponse {
        ++attempt;
        throw transferCancelled();
    });
    EXPECT_EQ(thrownBy<CancelledError>([&] { Uploader::putToStorage(request, cancelled, {}, {}, clock); }).description(),
              "The transfer was cancelled.");
    // A cancellation is also thrown by the client, like a transport error, but must not be taken
    // for one: a second attempt would carry on with work the user has stopped.
    EXPECT_EQ(attempt, 1);
}

// The 503 sends putToStorage into its wait before the second attempt, and the clock will not end
// that wait by itself. A wait that ignored the stop token would hang here.
TEST(StoragePut, CancellingDuringTheWaitEndsItAtOnce) {
    ManualClock clock(false);  // waits end only by cancellation
    std::stop_source stop;
    FakeHttpClient http([](const auto&, auto) { return FakeHttpClient::text(503, ""); });
    HttpRequest request(std::string(storageHost) + "/x", "PUT");
    // Waits until the clock has a sleeper before it stops, so that the stop falls into the wait
    // between attempts and not into the PUT.
    std::thread canceller([&] {
        while (clock.sleepersWaiting() == 0) std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_EQ(thrownBy<CancelledError>([&] { Uploader::putToStorage(request, http, {}, stop.get_token(), clock); })
                  .description(),
              "The transfer was cancelled.");
    canceller.join();
    // One request shows that the stop ended the retries and did not merely shorten the wait.
    EXPECT_EQ(http.requests().size(), 1u);
}

// The text between the first <Message> and the next </Message> after it is taken as it stands:
// blanks are kept and entities are not decoded. An empty element gives an empty string, while a
// missing end tag or bytes that are not UTF-8 give nullopt. A closing tag that comes before the
// opening one is skipped.
TEST(StoragePut, MessageExtraction) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<Error><Message> As it stands &amp; </Message></Error>", " As it stands &amp; "},
        {"<Message></Message>", ""},
        {"<Message>no end", std::nullopt},
        {"", std::nullopt},
        {std::string("<Message>\xff\xfe</Message>"), std::nullopt},
        {"</Message><Message>x</Message>", "x"},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(storageErrorMessage(body), message) << body;
}

// Parts are 20,971,520 bytes until that would need more than 10,000 of them; from there the part
// size grows, rounded up. 157,286,400 bytes make 7.5 parts, so 8 with a half-length last one. One
// byte over 209,715,200,000 raises the part size to 20,971,521, and the last part then has
// 20,961,522.
TEST(MultipartPlan, PartSizesAndCounts) {
    struct Case {
        std::int64_t size, partSize, count, lastLength;
    };
    const Case cases[] = {
        {0, 20'971'520, 0, 0},
        {104'857'600, 20'971'520, 5, 20'971'520},
        {157'286'400, 20'971'520, 8, 10'485'760},
        {209'715'200'000, 20'971'520, 10'000, 20'971'520},
        {209'715'200'001, 20'971'521, 10'000, 20'961'522},
    };
    for (const auto& c : cases) {
        const auto plan = MultipartPlan::forSize(c.size);
        EXPECT_EQ(plan.partSize, c.partSize) << c.size;
        EXPECT_EQ(plan.partCount, c.count) << c.size;
        // An empty file has no parts, so there is no last length to ask for.
        if (c.count > 0) {
            EXPECT_EQ(plan.length(c.count, c.size), c.lastLength) << c.size;
        }
    }
}

// A part that restarts counts from 0 again, and the sum reported never goes back:
// it moves on once the part has made up what it had sent.
TEST(PartProgress, SumsFinishedAndRunningPartsAndNeverGoesBack) {
    // update() takes a part's total so far, not an increment. Two full parts make 41,943,040, and
    // part 3 lifts that to 41,944,040 with its 1,000. Its restart at 0 and its 600 stay below that
    // sum and are not reported; at 1,500 the sum is 41,944,540 and is reported again.
    std::vector<std::int64_t> reports;
    PartProgress progress([&](std::int64_t sum) { reports.push_back(sum); });
    progress.update(1, 20'971'520);
    progress.update(2, 20'971'520);
    progress.update(3, 1'000);
    progress.update(3, 0);  // part 3 restarts after a transport error
    progress.update(3, 600);
    progress.update(3, 1'500);
    EXPECT_EQ(reports, (std::vector<std::int64_t>{20'971'520, 41'943'040, 41'944'040, 41'944'540}));
}

// Two parts report at once: the sums reach the caller in the order they were made,
// never a smaller one after a larger.
TEST(PartProgress, SumsArriveInTheOrderTheyWereMade) {
    // The callback's own lock only protects the list. That the sums arrive in order has to come
    // from PartProgress, which must not let a second report into the callback while the first is
    // still in it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> reports;
    bool firstInside = false;
    PartProgress progress([&](std::int64_t sum) {
        std::unique_lock lock(mutex);
        if (!firstInside) {
            // The first report is slow to arrive: another part's report, made meanwhile,
            // gets the chance to overtake it.
            firstInside = true;
            changed.notify_all();
            // The wait gives up the mutex, so a second report could get in and be listed first as
            // 1,500. When the order is kept, nothing arrives and the wait runs its full 500 ms;
            // that is the normal course of this test.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return !reports.empty(); });
        }
        reports.push_back(sum);
        changed.notify_all();
    });
    std::thread first([&] { progress.update(1, 1'000); });
    {
        std::unique_lock lock(mutex);
        // Part 2 may report only once part 1 is inside the callback; otherwise its 500 could be
        // summed first and the expected values would be wrong.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return firstInside; }));
    }
    std::thread second([&] { progress.update(2, 500); });
    first.join();
    second.join();
    EXPECT_EQ(reports, (std::vector<std::int64_t>{1'000, 1'500}));
}

// Through upload(), the count never goes back on any route, whatever starts again:
// a storage PUT retried after a lost connection, or a part's.
TEST(Uploader, TheCountNeverGoesBackWhenAnAttemptStartsAgain) {
    // The multipart size gives three parts, two full ones and a tail of 7 bytes.
    const std::pair<UploadRoute, std::int64_t> cases[] = {{UploadRoute::presigned, 2'000},
                                                          {UploadRoute::multipart, 2 * 20'971'520LL + 7}};
    for (const auto& [route, size] : cases) {
        UploaderFixture f;
        // exchange() returns the old value, so just one PUT finds false and is lost, even when
        // several parts arrive at once. Requests to the service never reach the exchange, because
        // the host is tested first.
        std::atomic<bool> lost{false};
        // Replaces the fixture's own handler, so service has to be called by hand for the requests
        // that are not lost.
        f.http->setHandler([&](const auto& request, auto stop) {
            // The first storage PUT is lost after its bytes were counted.
            if (request.url.starts_with(storageHost) && !lost.exchange(true)) {
                throw HttpError(HttpErrorCode::connectionLost, "lost");
            }
            return f.service.answer(request, stop);
        });
        std::vector<std::int64_t> reports;
        std::mutex lock;
        // upload() must smooth what the attempts report: a lost presigned PUT of 2,000 bytes
        // counts 2,000, 0 and 2,000 again, and only the first of these may reach this callback.
        f.uploader.upload(route, f.bigItem(size), std::nullopt, [&](std::int64_t sent) {
            std::lock_guard guard(lock);
            reports.push_back(sent);
        });
        ASSERT_TRUE(lost);
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << static_cast<int>(route);
        // is_sorted lets equal neighbours pass, so this second check is needed to show that the
        // counts strictly grow.
        EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end()) << "each count once";
        EXPECT_EQ(reports.back(), size);
    }
}

// Follows a whole multipart upload: create, sign ten parts, send them, sign the last one, send it,
// complete, create the entry. The bytes are checked through hashes of the ranges in the file.
TEST(Uploader, MultipartSignsInBatchesAndCompletesEveryPartInOrder) {
    UploaderFixture f;
    const std::int64_t size = 10 * 20'971'520LL + 20;  // 11 parts, the last of 20 bytes
    const auto item = f.bigItem(size);
    std::vector<std::int64_t> progress;
    std::mutex progressLock;
    f.uploader.uploadMultipart(item, std::nullopt, [&](std::int64_t sent) {
        std::lock_guard lock(progressLock);
        progress.push_back(sent);
    });

    const auto all = f.http->requests();
    std::vector<std::string> calls;
    // substr(8) drops "/api/v1/". Storage requests are all written as "PUT", because the parts of
    // a batch finish in no fixed order and their numbers would make the comparison depend on
    // timing.
    for (const auto& r : all) calls.push_back(r.url.starts_with(storageHost) ? "PUT" : r.path().substr(8));
    std::vector<std::string> expected{"s3/multipart/create", "s3/multipart/batch-sign-part-urls"};
    expected.insert(expected.end(), 10, "PUT");
    expected.insert(expected.end(), {"s3/multipart/batch-sign-part-urls", "PUT", "s3/multipart/complete", "s3/entries"});
    EXPECT_EQ(calls, expected) << "the second batch is signed only after the first one's parts";

    const auto signs = f.http->requestsTo("/batch-sign-part-urls");
    EXPECT_EQ(signs[0].json()["partNumbers"], json({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(signs[1].json()["partNumbers"], json({11}));
    EXPECT_EQ(signs[1].json()["uploadId"], "U1");
    EXPECT_EQ(signs[1].json()["key"], "uploads/x/big.bin");
    EXPECT_EQ(signs[1].json()["backendId"], "b-1");

    const auto plan = MultipartPlan::forSize(size);
    for (const auto& put : f.storagePuts()) {
        // stoll stops at the '?', so "3?sig=1" reads as 3.
        const auto number = std::stoll(put.path().substr(6));
        EXPECT_EQ(put.bodyLength, plan.length(number, size));
        EXPECT_EQ(put.bodyHash, hashOfRange(item.fileURL, plan.offset(number), plan.length(number, size))) << number;
        EXPECT_FALSE(put.header("Authorization"));
        EXPECT_TRUE(put.bodyFollowsRedirects);
    }
    // The parts must be listed by rising number, each with its own ETag exactly as storage sent
    // it, quotes included, however the PUTs were interleaved.
    json parts = json::array();
    for (int n = 1; n <= 11; ++n) parts.push_back({{"ETag", "\"etag-" + std::to_string(n) + "\""}, {"PartNumber", n}});
    EXPECT_EQ(f.http->requestsTo("/s3/multipart/complete")[0].json()["parts"], parts);
    EXPECT_EQ(f.http->requestsTo("/s3/entries")[0].json()["filename"], "big.bin");
    // One file sends at most three parts at once, fewer than the six slots, which leaves room for
    // other uploads of the job.
    EXPECT_LE(f.service.mostPartsInFlight.load(), 3);
    EXPECT_EQ(progress.back(), size);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(f.http->requestsTo("/abort").empty());
}

// With no parts there is nothing to sign, yet the upload is still completed and gets its entry.
// The list must be an empty array and not null or absent.
TEST(Uploader, MultipartOfAnEmptyFileCompletesWithNoParts) {
    UploaderFixture f;
    f.uploader.uploadMultipart(f.item("empty.bin", ""), std::nullopt, {});
    EXPECT_TRUE(f.http->requestsTo("/batch-sign-part-urls").empty());
    EXPECT_EQ(f.http->requestsTo("/complete")[0].json()["parts"], json::array());
    EXPECT_EQ(f.http->requestsTo("/s3/entries").size(), 1u);
}

// The file has five parts, so the reply must hold 1 to 5 once each. Their order does not matter,
// and a number may come as text. The duplicate case has five entries, so checking the count alone
// would let it through with part 5 missing.
TEST(Uploader, MultipartSigningRepliesMustHoldExactlyTheAskedParts) {
    const auto urlFor = [](json number) { return json{{"partNumber", number}, {"url", std::string(storageHost) + "/part/x"}}; };
    struct Case {
        std::string label;
        json urls;
        bool accepted;
    };
    const Case cases[] = {
        {"descending, numbers as texts", json{urlFor("5"), urlFor("4"), urlFor(3), urlFor(2), urlFor(1)}, true},
        {"one missing", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4)}, false},
        {"a duplicate", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), urlFor(4)}, false},
        {"out of range", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), urlFor(6)}, false},
        {"one without url", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), json{{"partNumber", 5}}}, false},
        {"a number that is not one", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), urlFor("5x")}, false},
        {"not http", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), json{{"partNumber", 5}, {"url", "file:///x"}}},
         false},
        {"one too many", json{urlFor(1), urlFor(2), urlFor(3), urlFor(4), urlFor(5), urlFor(6)}, false},
    };
    for (const auto& c : cases) {
        UploaderFixture f;
        f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
            if (r.path().ends_with("/batch-sign-part-urls")) return FakeHttpClient::reply(200, {{"urls", c.urls}});
            return std::nullopt;
        };
        const auto item = f.bigItem(104'857'600);
        try {
            f.uploader.uploadMultipart(item, std::nullopt, {});
            EXPECT_TRUE(c.accepted) << c.label;
        } catch (const KestrumError& error) {
            EXPECT_FALSE(c.accepted) << c.label;
            EXPECT_EQ(error.description(), "Unexpected response from Kestrum (part URLs).") << c.label;
            // The reply is checked as a whole before the first PUT: four good URLs out of five
            // must not start four parts.
            EXPECT_TRUE(f.storagePuts().empty()) << c.label;
            // The upload was already created at this point, so it has to be aborted even though no
            // part was sent.
            EXPECT_EQ(f.http->requestsTo("/s3/multipart/abort").size(), 1u) << c.label;
        }
    }
}

// Fails at three stages: a part stored without an ETag, a part refused, and an entry that fails
// after the parts were completed. Each must report its own error and send one abort.
TEST(Uploader, MultipartFailuresAbortTheUpload) {
    struct Case {
        std::string label;
        std::string failingPath;
        HttpResponse answer;
        std::string error;
        bool completed;
    };
    const Case cases[] = {
        {"part without ETag", "/part/4", FakeHttpClient::text(200, ""), "Unexpected response from Kestrum (missing ETag for part 4).", false},
        {"part refused", "/part/2", FakeHttpClient::text(403, "<Message>Denied</Message>"), "Storage upload failed (HTTP 403): Denied", false},
        {"entry fails", "/api/v1/s3/entries", FakeHttpClient::reply(500, {{"message", "Disk full"}}), "Disk full (HTTP 500)", true},
    };
    for (const auto& c : cases) {
        // Each case runs a second time with an abort that cannot connect. The user must still see
        // the first error, not the one from the clean-up.
        for (const bool abortFails : {false, true}) {
            UploaderFixture f;
            f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
                // Matched by the start of the path, because a part's path goes on with its query:
                // "/part/4" has to match /part/4?sig=1.
                if (r.path().starts_with(c.failingPath)) return c.answer;
                if (abortFails && r.path().ends_with("/abort")) throw HttpError(HttpErrorCode::cannotConnect, "no");
                return std::nullopt;
            };
            const auto item = f.bigItem(104'857'600);
            const auto error = thrownBy<KestrumError>([&] { f.uploader.uploadMultipart(item, std::nullopt, {}); });
            EXPECT_EQ(error.description(), c.error) << c.label;
            const auto aborts = f.http->requestsTo("/s3/multipart/abort");
            ASSERT_EQ(aborts.size(), 1u) << c.label;
            EXPECT_EQ(aborts[0].json(),
                      (json{{"key", "uploads/x/big.bin"}, {"uploadId", "U1"}, {"uploadType", "kestrum"}, {"backendId", "b-1"}}));
            // Only the entry case gets as far as complete; its abort is sent all the same.
            EXPECT_EQ(f.http->requestsTo("/complete").size(), c.completed ? 1u : 0u) << c.label;
            EXPECT_EQ(f.storageLimiter->available(), 6) << c.label;
        }
    }
}

TEST(Uploader, MultipartOfAFileThatChangedAbortsWithoutSendingParts) {
    UploaderFixture f;
    auto item = f.bigItem(104'857'600);
    // Recorded as one byte longer than the file, which also makes it a plan of six parts instead
    // of five. The difference is found after create, hence the abort, but before a PUT goes out.
    item.size += 1;
    EXPECT_EQ(thrownBy<FileError>([&] { f.uploader.uploadMultipart(item, std::nullopt, {}); }).code(),
              FileErrorCode::sizeChanged);
    EXPECT_TRUE(f.storagePuts().empty());
    EXPECT_EQ(f.http->requestsTo("/abort").size(), 1u);
}

TEST(Uploader, CancellingAMultipartUploadStopsThePartsAndAborts) {
    UploaderFixture f;
    std::stop_source stop;
    // partStop is the token that the upload hands to the part's request. It has to follow the
    // caller's stop, or the parts would wait here forever.
    f.service.override = [&](const RecordedRequest& r, std::stop_token partStop) -> std::optional<HttpResponse> {
        if (!r.path().starts_with("/part/")) return std::nullopt;
        // The first part to arrive cancels the upload; every part waits for its stop.
        stop.request_stop();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is never true, so only a stop ends the wait. The mutex and the condition
        // can be local, since no other thread has to notify them.
        cv.wait(lock, partStop, [] { return false; });
        throw transferCancelled();
    };
    const auto item = f.bigItem(104'857'600);
    EXPECT_EQ(thrownBy<CancelledError>([&] { f.uploader.uploadMultipart(item, std::nullopt, {}, stop.get_token()); })
                  .description(),
              "The transfer was cancelled.");
    // The abort has to go out although the upload itself was stopped, so it cannot depend on the
    // caller's token.
    EXPECT_EQ(f.http->requestsTo("/abort").size(), 1u);
    EXPECT_TRUE(f.http->requestsTo("/complete").empty());
    EXPECT_EQ(f.storageLimiter->available(), 6);
}

// Single PUTs and parts of one job share its six storage slots: a seventh PUT waits
// while six are in flight, and goes when one of them ends.
TEST(Uploader, StoragePutsOfAJobShareItsSixSlots) {
    UploaderFixture f;
    std::mutex m;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
    bool release = false;
    // Holds each storage PUT until release is set, so that the PUTs pile up and their number can
    // be read. It then returns nullopt, and the standard reply gives the part the ETag it needs.
    f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
        if (!r.url.starts_with(storageHost)) return std::nullopt;
        std::unique_lock lock(m);
        most = std::max(most, ++inFlight);
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        --inFlight;
        return std::nullopt;
    };
    const auto big = f.bigItem(104'857'600);  // five parts, three of them at once
    std::vector<UploadItem> small;
    for (int i = 0; i < 4; ++i) small.push_back(f.item("small-" + std::to_string(i) + ".txt", "x"));

    std::vector<std::thread> uploads;
    // Each thread works with its own copy of the uploader. The copies must go on sharing one
    // limiter, or each would have six slots to itself.
    uploads.emplace_back([&, copy = f.uploader] { copy.uploadMultipart(big, std::nullopt, {}); });
    for (const auto& item : small) {
        uploads.emplace_back([&, copy = f.uploader, item] { copy.uploadPresigned(item, std::nullopt, {}); });
    }
    {
        // Seven PUTs want to go; a limiter that let one more through shows as a seventh in flight.
        std::unique_lock lock(m);
        // Three parts and four single PUTs make seven that want to go. Both outcomes end the wait,
        // six with one waiting or seven in flight, so a wrong limit shows in the checks below and
        // not as a long timeout.
        changed.wait_for(lock, 30s, [&] { return inFlight == 7 || (inFlight == 6 && f.storageLimiter->waiting() == 1); });
        EXPECT_EQ(inFlight, 6);
        EXPECT_EQ(f.storageLimiter->waiting(), 1u);
        EXPECT_EQ(f.storageLimiter->available(), 0);
        // Stays true, so the PUTs that start later pass straight through.
        release = true;
        changed.notify_all();
    }
    for (auto& upload : uploads) upload.join();
    // The peak is taken over the whole run, so it also covers the PUTs that took over slots after
    // the release.
    EXPECT_EQ(most, 6);
    // Five parts and four small files make nine PUTs; the big file and the four small ones make
    // five entries.
    EXPECT_EQ(f.storagePuts().size(), 9u);
    EXPECT_EQ(f.http->requestsTo("/s3/entries").size(), 5u);
    EXPECT_EQ(f.storageLimiter->available(), 6);
}

// The first failing part ends the upload: the parts still running are stopped, not
// awaited to their end, and the upload is aborted.
TEST(Uploader, AFailedPartStopsItsSiblings) {
    UploaderFixture f;
    std::mutex m;
    std::condition_variable_any changed;
    int started = 0;
    int stopped = 0;
    f.service.override = [&](const RecordedRequest& r, std::stop_token partStop) -> std::optional<HttpResponse> {
        if (!r.path().starts_with("/part/")) return std::nullopt;
        std::unique_lock lock(m);
        ++started;
        changed.notify_all();
        // The '?' closes the number, so that part 2 is not mixed up with a part 20.
        if (r.path().starts_with("/part/2?")) {
            // Part 2 fails only once all three parts are running; an earlier failure would leave
            // no siblings to stop.
            changed.wait_for(lock, 30s, [&] { return started == 3; });
            return FakeHttpClient::text(403, "<Message>Denied</Message>");
        }
        // A sibling runs until it is stopped (or, were it never stopped, for 30 s).
        changed.wait_for(lock, partStop, 30s, [] { return false; });
        // Without a stop the sibling falls back to the standard reply and is not counted, so the
        // check on stopped fails instead of the test hanging.
        if (!partStop.stop_requested()) return std::nullopt;
        ++stopped;
        throw transferCancelled();
    };
    const auto item = f.bigItem(104'857'600);
    const auto error = thrownBy<KestrumError>([&] { f.uploader.uploadMultipart(item, std::nullopt, {}); });
    EXPECT_EQ(error.description(), "Storage upload failed (HTTP 403): Denied");
    EXPECT_EQ(stopped, 2) << "parts 1 and 3 ran on after part 2 failed";
    // Of the five parts only the first three were sent: the slot that part 2 gave back must not be
    // used for part 4.
    EXPECT_EQ(f.storagePuts().size(), 3u) << "no part starts after the failure";
    EXPECT_EQ(f.http->requestsTo("/s3/multipart/abort").size(), 1u);
    EXPECT_TRUE(f.http->requestsTo("/complete").empty());
    EXPECT_EQ(f.storageLimiter->available(), 6);
}

// A named pipe with no writer would hold open() forever, out of reach of a stop.
TEST(Uploader, NamedPipesAreRefusedWithoutWaiting) {
    using Route = void (Uploader::*)(const UploadItem&, std::optional<std::int64_t>, const Uploader::Progress&,
                                     std::stop_token) const;
    // All three routes share one signature and can be called through a member pointer. Default
    // arguments do not apply to such a call, so all four are passed.
    const std::pair<const char*, Route> routes[] = {
        {"presigned", &Uploader::uploadPresigned},
        {"multipart", &Uploader::uploadMultipart},
        {"form-data", &Uploader::uploadFormData},
    };
    for (const auto& [label, route] : routes) {
        UploaderFixture f;
        const auto pipe = f.dir / "pipe.jpg";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const UploadItem item{Uuid::make(), pipe, "pipe.jpg", 0, std::nullopt};
        // Runs on a thread of its own so that the test can notice an open() that does not return.
        auto upload = std::async(std::launch::async, [&f, &item, route = route] {
            try {
                (f.uploader.*route)(item, std::nullopt, {}, {});
            } catch (const FileError& error) {
                return error.description();
            }
            return std::string("no error");
        });
        if (upload.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << label << ": opening the pipe waited for a writer";
            // A writer lets the stuck open() return, so that the test can end.
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        // get() joins the result in both cases. The routes must agree on the message, which names
        // the item and gives the reason.
        EXPECT_EQ(upload.get(), "Couldn't open \u201Cpipe.jpg\u201D: it is not a regular file.") << label;
        EXPECT_TRUE(f.storagePuts().empty()) << label;
        EXPECT_TRUE(f.http->requestsTo("/file-entries").empty()) << label;
    }
}

// Form-data -----------------------------------------------------------------

int uploadFoldersIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("kestrum-upload-")) ++count;
    }
    return count;
}

TEST(Uploader, FormDataBodyByteForByte) {
    UploaderFixture f;
    TempDir tmp;
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    std::string bodyFileMode;
    std::string bodyFolderMode;
    // The body file exists only while the request runs, so its mode and that of its folder have to
    // be read here. Both sides of the later comparison print the mode in decimal, so 0600 appears
    // as 384.
    f.service.override = [&](const RecordedRequest& r, std::stop_token) -> std::optional<HttpResponse> {
        struct stat info {};
        stat(r.bodyFile->c_str(), &info);
        bodyFileMode = std::to_string(info.st_mode & 0777);
        stat(r.bodyFile->parent_path().c_str(), &info);
        bodyFolderMode = std::to_string(info.st_mode & 0777);
        return FakeHttpClient::reply(200, {{"fileEntry", {{"id", 1}}}});
    };
    // The file is empty, so the expected body is the form's framing alone and can be written out
    // in full.
    UploadItem item = f.item("x.bin", "");
    // The header quotes the file name, so a quote or a line break in it would break the form: each
    // double quote becomes a single one, and CR and LF become one underscore each. The type also
    // follows this name and not the file x.bin on disk.
    item.name = "My \"best\"\r\nshot.JPG";
    std::int64_t lastProgress = 0;
    f.uploader.uploadFormData(item, 42, [&](std::int64_t n) { lastProgress = n; });

    const auto sent = f.http->requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto& post = sent[0];
    EXPECT_EQ(post.url, "https://drive.example.org/api/v1/file-entries");
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.timeout, 600s);
    EXPECT_FALSE(post.bodyFollowsRedirects) << "the form's body is never re-sent to another host";
    EXPECT_EQ(post.header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(post.header("Accept"), "application/json");
    const std::string type = post.header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=Kestrum-"));
    const std::string boundary = type.substr(type.find('=') + 1);
    // The 8 characters of "Kestrum-" and 36 more.
    EXPECT_EQ(boundary.size(), 8u + 36u);
    std::string expected;
    // The fields come before the file and in this fixed order. clientName and clientSize are in
    // payload() but not in the form, and the parent is sent as the text "42".
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"clientMime", "image/jpeg"}, {"clientExtension", "jpg"}, {"uploadType", "kestrum"},
             {"backendId", "b-1"}, {"parentId", "42"}, {"relativePath", ""}}) {
        expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    expected += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"My 'best'__shot.JPG\"\r\n"
                "Content-Type: image/jpeg\r\n\r\n";
    // The line break before the last boundary belongs to the boundary and not to the file, so an
    // empty file still has it.
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(post.body, expected);
    // Progress on this route counts the whole form with its framing: it ends above 0 here although
    // the file is empty.
    EXPECT_EQ(lastProgress, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(bodyFileMode, std::to_string(0600));
    EXPECT_EQ(bodyFolderMode, std::to_string(0700));
    EXPECT_EQ(uploadFoldersIn(tmp.path()), 0) << "the body file and its folder are gone";
}

// Bytes this process has read through read() and pread() so far.
std::int64_t bytesReadByThisProcess() {
    // Each line is a name with its colon and a number, so the stream reads them in pairs. The
    // counter covers the whole process, which is why callers compare two readings.
    std::ifstream io("/proc/self/io");
    std::string name;
    std::int64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// The body holds the recorded size or nothing is sent: a file that changed fails,
// and a stop is honoured before the whole file has been copied.
TEST(Uploader, FormDataCopiesExactlyTheRecordedSizeAndStops) {
    TempDir tmp;
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string content(9 * 1024 * 1024 + 5, 'k');  // more than two copy blocks
    const auto size = static_cast<std::int64_t>(content.size());
    struct Case {
        std::string label;
        std::int64_t recorded;
        bool stopped;
    };
    // "grew" records one byte less than the file holds and "shrank" one more, so both directions
    // are off by just one. "stopped" records the right size, which leaves the stop as the only
    // reason to fail.
    const Case cases[] = {{"grew", size - 1, false}, {"shrank", size + 1, false}, {"stopped", size, true}};
    for (const auto& c : cases) {
        UploaderFixture f;
        auto item = f.item("big.bin", content);
        item.size = c.recorded;
        std::stop_source stop;
        if (c.stopped) stop.request_stop();
        // Taken after the file has been written and just before the upload, so the difference is
        // what the upload itself reads.
        const std::int64_t readBefore = bytesReadByThisProcess();
        std::string error;
        try {
            f.uploader.uploadFormData(item, std::nullopt, {}, stop.get_token());
        } catch (const std::exception& e) {
            error = e.what();
        }
        const std::int64_t read = bytesReadByThisProcess() - readBefore;
        // The error names the recorded size first and the size found on disk second.
        EXPECT_EQ(error, c.stopped ? transferCancelled().description()
                                   : FileError::sizeChanged(item.fileURL, c.recorded, size).description())
            << c.label;
        if (c.stopped) {
            EXPECT_LT(read, size) << "the whole file was copied after the stop";
        }
        EXPECT_TRUE(f.http->requests().empty()) << c.label;
        // The body file may be half written when the copy fails, and it must still be removed
        // together with its folder.
        EXPECT_EQ(uploadFoldersIn(tmp.path()), 0) << c.label;
    }
}

TEST(Uploader, FormDataCarriesTheFileAndCleansUpOnEveryPath) {
    TempDir tmp;
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    std::string content(10 * 1024 * 1024 + 3, 'k');
    content[0] = 'A';
    content.back() = 'Z';
    struct Case {
        std::string label;
        // A function and not a ready response, so that the cancelled case can throw while the
        // request is running.
        std::function<HttpResponse()> answer;
        std::string error;
    };
    const Case cases[] = {
        {"accepted", [] { return FakeHttpClient::text(201, ""); }, ""},
        {"refused", [] { return FakeHttpClient::reply(422, {{"message", "File type not allowed"}}); }, "File type not allowed"},
        {"cancelled", []() -> HttpResponse { throw transferCancelled(); }, "The transfer was cancelled."},
    };
    for (const auto& c : cases) {
        UploaderFixture f;
        f.service.override = [&](const RecordedRequest&, std::stop_token) -> std::optional<HttpResponse> { return c.answer(); };
        const auto item = f.item("big.txt", content);
        std::string error;
        try {
            f.uploader.uploadFormData(item, std::nullopt, {});
        } catch (const std::exception& e) {
            error = e.what();
        }
        // An empty text stands for success, so a 201 without a body must be accepted. The 422
        // shows the service's message alone, without the status that the 500 above has after it.
        EXPECT_EQ(error, c.error) << c.label;
        const auto post = f.http->requests().at(0);
        EXPECT_GT(post.bodyLength, static_cast<std::int64_t>(content.size()));
        // The folder must be gone after success, refusal and cancellation alike, so its removal
        // cannot depend on the answer.
        EXPECT_EQ(uploadFoldersIn(tmp.path()), 0) << c.label;
    }
}

}  // namespace
}  // namespace kestrum
