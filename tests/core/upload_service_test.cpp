// The three routes end to end through the real HTTP layer, against the local
// service: what storage holds must be exactly the file.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/kestrum_error.h"
#include "core/uploader.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_error.h"
#include "support/dev_service.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DevService;
using testing::TempDir;

// Pseudo-random bytes, tiled from a block whose length is prime, so no two parts
// of a multipart upload hold the same bytes and a misplaced part shows.
std::string patternBytes(std::size_t size, unsigned seed) {
    // The length is a prime just below 1 MiB, so parts cut at whole MiB start at different places
    // in the block. With parts of 20 MiB (20,971,520 bytes), each starts 60 bytes further into it
    // than the one before, as 20 blocks make 20,971,460.
    std::string block(1'048'573, '\0');
    unsigned state = seed;
    for (auto& b : block) {
        // Unsigned arithmetic wraps around by definition, so a seed gives the same bytes on each
        // run. The byte is taken from bit 16 upwards because the low bits of such a generator
        // repeat after a short cycle.
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) bytes.append(block, 0, std::min(block.size(), size - bytes.size()));
    return bytes;
}

// Declaration order matters: the client needs the address and key of the running service, and the
// uploader's initialiser already asks it for its backend. Extra arguments go to the service, for
// instance to choose the form-data backend.
struct UploadServiceFixture {
    explicit UploadServiceFixture(std::vector<std::string> args = {}) : service(std::move(args)) {}

    DevService service;
    TempDir dir;
    // Records the sleeps the uploader asks for, so tests can compare the waits between attempts
    // exactly.
    ManualClock clock{true};
    KestrumClient client{service.url(), service.accounts().apiKey, std::make_shared<CurlHttpClient>()};
    // Kept here as well as in the uploader, so a test can check that a cancelled upload gave its
    // slots back.
    std::shared_ptr<AsyncLimiter> storageLimiter = std::make_shared<AsyncLimiter>(Uploader::storageSlots);
    Uploader uploader{client, client.fetchUploadBackend().value_or(UploadBackend{}), storageLimiter, clock};

    // The size is taken from the content written, so the item and the file on disk agree.
    UploadItem item(const std::string& name, const std::string& content) {
        testing::writeFile(dir / "file", content);
        std::filesystem::rename(dir / "file", dir / name);
        return UploadItem{Uuid::make(), dir / name, name, static_cast<std::int64_t>(content.size()), std::nullopt};
    }

    // Gives the first entry of that name, or a null JSON value; tests use is_object() to tell the
    // two apart.
    json entryNamed(const std::string& name) {
        for (const auto& entry : service.entries()) {
            if (entry.at("name") == name) return entry;
        }
        return nullptr;
    }

    // The abort call reached the service and was answered. (A part whose body had
    // fully arrived just before the abort may still land in storage afterwards, as
    // with S3 itself, so what storage holds is not the verdict.)
    bool abortAnswered() {
        for (const auto& record : service.requests("api")) {
            if (record.at("path") == "/api/v1/s3/multipart/abort" && record.at("status") == 200) return true;
        }
        return false;
    }

    // Waits until storage has seen a PUT of that part (never a verdict by time).
    void waitForPart(int number) {
        // There is no time limit, so wait only for a part that is sure to be sent. Uploads without
        // a partNumber in their query compare as an empty string and are passed over.
        for (;;) {
            for (const auto& record : service.requests("storage")) {
                if (record.at("method") == "PUT" && record.at("query").value("partNumber", "") == std::to_string(number)) {
                    return;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST(UploadRoutesOnService, StorageRoutesStoreExactlyTheFileAtTheBoundaries) {
    UploadServiceFixture f;
    // The storage routes below need this backend; without it the rest of the test would say
    // nothing about them.
    ASSERT_TRUE(f.uploader.backend().usesStorageRoutes());
    struct Case {
        std::int64_t size;
        bool multipart;
        int parts;
    };
    // The sizes lie on both sides of 100 MiB (104,857,600 bytes), plus an empty file. With parts
    // of 20 MiB, 100 MiB makes 5 parts, and 200 MiB and one byte makes 10 full ones and an
    // eleventh of a single byte. The table picks the route, not the uploader.
    const Case cases[] = {
        {0, false, 0},
        {104'857'599, false, 0},
        {104'857'600, true, 5},
        {209'715'201, true, 11},  // two signing batches, a last part of one byte
    };
    for (const auto& c : cases) {
        const std::string name = "file-" + std::to_string(c.size) + ".bin";
        // Seeded with the size, so each file has its own content and bytes left from another case
        // would show.
        const auto content = patternBytes(static_cast<std::size_t>(c.size), static_cast<unsigned>(c.size));
        const auto item = f.item(name, content);
        std::int64_t progress = -1;
        std::mutex lock;
        // Keeps the last value reported; the lock covers reports that come from different threads.
        const auto report = [&](std::int64_t sent) {
            std::lock_guard guard(lock);
            progress = sent;
        };
        if (c.multipart) f.uploader.uploadMultipart(item, std::nullopt, report);
        else f.uploader.uploadPresigned(item, std::nullopt, report);

        const json entry = f.entryNamed(name);
        ASSERT_TRUE(entry.is_object()) << name;
        EXPECT_EQ(entry.at("file_size"), c.size);
        EXPECT_EQ(entry.at("route"), c.multipart ? "multipart" : "presigned");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of up to 200
        // MiB.
        EXPECT_TRUE(f.service.objectBytes(entry.at("key")) == content) << name;
        // An empty file has no bytes to report, so nothing is asked of its progress.
        if (c.size > 0) {
            EXPECT_EQ(progress, c.size) << name;
        }
        // Removed at once, or the temporary folder would grow to some 400 MiB by the last case.
        std::remove((f.dir / name).c_str());
    }
    int partPuts = 0;
    for (const auto& record : f.service.requests("storage")) {
        if (record.at("method") == "PUT" && record.at("query").contains("partNumber")) ++partPuts;
        EXPECT_FALSE(record.at("headers").contains("authorization")) << "the credential never goes to storage";
    }
    // 5 parts and 11 parts: a part sent twice would raise the count even though the stored bytes
    // would be right.
    EXPECT_EQ(partPuts, 16);
}

TEST(UploadRoutesOnService, FormDataStoresExactlyTheFile) {
    UploadServiceFixture f({"--backend", "form-data"});
    ASSERT_FALSE(f.uploader.backend().usesStorageRoutes());
    // An empty file, and one of 5 MiB and 3 bytes, which does not end on a round boundary.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5 * 1024 * 1024 + 3}}) {
        const std::string name = "say \"cheese\" " + std::to_string(size) + ".jpg";
        const auto content = patternBytes(size, 7);
        f.uploader.uploadFormData(f.item(name, content), std::nullopt, {});
        // The double quotes arrive as single ones, because a double quote would end the quoted
        // file name in the form-data header: say "cheese" 0.jpg is stored as say 'cheese' 0.jpg.
        const json entry = f.entryNamed("say 'cheese' " + std::to_string(size) + ".jpg");
        ASSERT_TRUE(entry.is_object()) << name;
        EXPECT_EQ(entry.at("file_size"), size);
        EXPECT_TRUE(f.service.objectBytes(entry.at("key")) == content);
    }
}

TEST(UploadRoutesOnService, StorageServerErrorsAreRetriedAndRefusalsShowTheirMessage) {
    UploadServiceFixture f;
    // Two actions for two attempts: both get a 503, and the third goes through.
    f.service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                        {"actions", {{{"status", 503}}, {{"status", 503}}}}});
    f.uploader.uploadPresigned(f.item("retried.txt", "hello"), std::nullopt, {});
    // One wait after each failed attempt, 2 s and then 4 s, and none after the success.
    EXPECT_EQ(f.clock.sleeps(), (std::vector<Clock::Duration>{2s, 4s}));
    ASSERT_TRUE(f.entryNamed("retried.txt").is_object());
    EXPECT_EQ(f.service.objectBytes(f.entryNamed("retried.txt").at("key")), "hello");

    f.service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                        {"action", {{"status", 403}, {"s3Error", {{"code", "AccessDenied"}, {"message", "Request has expired"}}}}}});
    try {
        f.uploader.uploadPresigned(f.item("refused.txt", "x"), std::nullopt, {});
        ADD_FAILURE() << "expected the storage error";
    } catch (const KestrumError& error) {
        // The text comes from the message in the storage's error reply, with the status in front.
        // A 403 is thrown to the caller, unlike the 503 above.
        EXPECT_EQ(error.description(), "Storage upload failed (HTTP 403): Request has expired");
        EXPECT_EQ(error.description().find("Signature"), std::string::npos);
    }
    // The entry is a separate call after the storage upload, so a refused upload must not leave
    // one behind.
    EXPECT_FALSE(f.entryNamed("refused.txt").is_object());
}

// The service acts on the call and the connection dies before its answer: the
// HTTP layer must not send it again (a second entry, a second completion). The
// file fails with the lost connection; the service holds at most one entry.
TEST(UploadRoutesOnService, CallsLostBeforeTheirAnswerAreNeverSentTwice) {
    struct Case {
        UploadRoute route;
        std::string path;
        // How many entries the service holds afterwards. It acts on the call before dropping the
        // connection, so a lost entry call still leaves one; a lost completion leaves none,
        // because the uploader stops before it asks for the entry.
        std::size_t entries;
    };
    const Case cases[] = {
        {UploadRoute::presigned, "/api/v1/s3/entries", 1},
        {UploadRoute::multipart, "/api/v1/s3/entries", 1},
        {UploadRoute::multipart, "/api/v1/s3/multipart/complete", 0},
        {UploadRoute::formData, "/api/v1/file-entries", 1},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(routeName(c.route)) + " " + c.path;
        UploadServiceFixture f(c.route == UploadRoute::formData ? std::vector<std::string>{"--backend", "form-data"}
                                                   : std::vector<std::string>{});
        // Only the answer is lost. From the client's side this looks the same as a call that never
        // arrived, which is why sending it again could do the work twice.
        f.service.addFault({{"server", "api"}, {"path", c.path}, {"action", {{"dropInsteadOfAnswer", true}}}});
        const auto error = testing::thrownBy<HttpError>(
            [&] { f.uploader.upload(c.route, f.item("once.txt", "only once"), std::nullopt, {}); });
        EXPECT_EQ(error.code(), HttpErrorCode::connectionLost) << label;
        int sent = 0;
        // Adds one for each request to that path, since the comparison counts as 0 or 1.
        for (const auto& record : f.service.requests("api")) sent += record.at("path") == c.path;
        EXPECT_EQ(sent, 1) << label;
        std::size_t entries = 0;
        for (const auto& entry : f.service.entries()) entries += entry.at("name") == "once.txt";
        EXPECT_EQ(entries, c.entries) << label;
    }
}

// A storage PUT is tried three times in all, each attempt counted by the PUT's own
// loop: a dropped attempt is not sent again behind its back.
TEST(UploadRoutesOnService, StoragePutAttemptsAreTheOnlyRetries) {
    UploadServiceFixture f;
    // An HTTP library may quietly resend a request when a reused connection turns out to be dead,
    // so the drops below have to hit a connection already in use.
    f.uploader.uploadPresigned(f.item("warm.txt", "w"), std::nullopt, {});  // a storage connection to reuse
    f.service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                        {"action", {{"dropBeforeResponse", true}}}, {"times", 2}});
    // Marks the last storage request so far, so that the first upload is left out of the count
    // below.
    const auto since = f.service.requests("storage").back().at("seq").get<long>();
    f.uploader.uploadPresigned(f.item("third.txt", "third time"), std::nullopt, {});
    EXPECT_EQ(f.clock.sleeps(), (std::vector<Clock::Duration>{2s, 4s}));
    // Two dropped attempts and the one that succeeded; a resend inside the HTTP layer would make
    // it more.
    EXPECT_EQ(f.service.requests("storage", since).size(), 3u);
    EXPECT_EQ(f.service.objectBytes(f.entryNamed("third.txt").at("key")), "third time");
}

TEST(UploadRoutesOnService, MissingETagFailsThePartAndAborts) {
    UploadServiceFixture f;
    // The query limits the fault to part 3; the other four parts of this file get their ETag as
    // usual.
    f.service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                        {"query", {{"partNumber", "3"}}}, {"action", {{"stripETag", true}}}});
    try {
        f.uploader.uploadMultipart(f.item("big.bin", patternBytes(104'857'600, 3)), std::nullopt, {});
        ADD_FAILURE() << "expected the missing ETag";
    } catch (const KestrumError& error) {
        // Completing a multipart upload needs the ETag of each part, so one without it fails the
        // file, and the error names the part.
        EXPECT_EQ(error.description(), "Unexpected response from Kestrum (missing ETag for part 3).");
    }
    EXPECT_TRUE(f.abortAnswered());
    EXPECT_FALSE(f.entryNamed("big.bin").is_object());
}

TEST(UploadRoutesOnService, CancellingStopsAtOnceAbortsAndLeavesNoTemporaryFile) {
    // Declared outside both blocks so that it outlives the two fixtures and can be searched once
    // they are gone.
    TempDir tmp;
    // Set before any upload starts, so that temporary files made during one land in the folder
    // searched at the end.
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    {
        UploadServiceFixture f;
        // Holds part 2 for a minute, so the upload cannot finish before the cancellation comes.
        f.service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                            {"query", {{"partNumber", "2"}}}, {"action", {{"stallAfterBytes", 0}, {"stallMs", 60'000}}}});
        std::stop_source stop;
        std::thread canceller([&] {
            // Stops only once storage has seen the part, so the cancellation falls in the middle
            // of a transfer and not before it.
            f.waitForPart(2);
            stop.request_stop();
        });
        try {
            f.uploader.uploadMultipart(f.item("big.bin", patternBytes(104'857'600, 5)), std::nullopt, {},
                                       stop.get_token());
            ADD_FAILURE() << "expected the cancellation";
        } catch (const CancelledError& error) {
            EXPECT_EQ(error.description(), "The transfer was cancelled.");
        }
        // Joined before the block ends, as the thread uses the fixture and the stop source by
        // reference.
        canceller.join();
        EXPECT_TRUE(f.abortAnswered());
        // All slots are free again: a part that kept its slot when cancelled would leave fewer
        // than 6.
        EXPECT_EQ(f.storageLimiter->available(), 6);
    }
    {
        UploadServiceFixture f({"--backend", "form-data"});
        // The service stalls after 1000 of some 3,000,000 bytes, so the request is still under way
        // when the stop comes.
        f.service.addFault({{"server", "api"}, {"path", "/api/v1/file-entries"},
                            {"action", {{"stallAfterBytes", 1000}, {"stallMs", 60'000}}}});
        std::stop_source stop;
        std::thread canceller([&] {
            for (;;) {
                const auto log = f.service.requests("api");
                // The log may still be empty or end with an earlier call, so it is read again
                // until the upload itself is the latest request.
                if (!log.empty() && log.back().at("path") == "/api/v1/file-entries") break;
                std::this_thread::sleep_for(5ms);
            }
            stop.request_stop();
        });
        try {
            f.uploader.uploadFormData(f.item("form.bin", patternBytes(3'000'000, 9)), std::nullopt, {},
                                      stop.get_token());
            ADD_FAILURE() << "expected the cancellation";
        } catch (const CancelledError& error) {
            EXPECT_EQ(error.description(), "The transfer was cancelled.");
        }
        canceller.join();
    }
    // Covers both routes at once, after their fixtures are destroyed. Only names with the uploads'
    // own prefix count, since other things may use the same folder.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("kestrum-upload-")) << entry.path();
    }
}

}  // namespace
}  // namespace kestrum
