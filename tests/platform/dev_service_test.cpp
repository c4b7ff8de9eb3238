// The local service that the upload tests run against: these prove that what
// it stores is exactly what was sent, that its faults happen as asked, and
// that it goes away with its fixture.
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dev_service.h"

namespace kestrum::testing {
namespace {

using nlohmann::json;

// Repeatable test data from a linear congruential generator: the same size and seed give the same
// bytes. Unsigned arithmetic wraps by definition, so the overflow is harmless. Bits 16 to 23 are
// taken because the low bits of such a generator repeat after short periods. With seed 1 the first
// state is 0x41C67EA6, which gives the byte 0xC6.
std::string patternBytes(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Describes an upload to the API. The same object serves to presign or create the upload and
// later, with "filename" added, to register the entry. The parent is a json value so that a test
// can pass a folder number such as 1 in place of the default empty string.
json payload(const std::string& name, const std::string& mime, size_t size, json parentId = "") {
    return {{"clientName", name},     {"clientMime", mime},          {"clientSize", size},
            {"clientExtension", "bin"}, {"uploadType", "kestrum"},     {"backendId", "kestrum-s3"},
            {"parentId", parentId},     {"relativePath", ""}};
}

// Gives "c" for "a/b/c". For a key without a slash, rfind returns npos, and adding 1 wraps to 0,
// so the whole key comes back.
std::string lastPiece(const std::string& key) {
    return key.substr(key.rfind('/') + 1);
}

// What a client needs for one direct PUT. The headers belong to the URL: storage refuses the
// request when the content type differs or the acl is left out.
struct Presigned {
    std::string url;
    std::string key;
    std::vector<std::string> headers;
};

// Uses EXPECT because ASSERT can only return from a void function. After a failed answer the code
// goes on, and at() throws if the reply lacks a field.
Presigned presign(const DevService& service, const json& body) {
    const auto answer = service.api("POST", "s3/simple/presign", body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto reply = answer.json();
    // The content type must be the one declared in the body, because the signature covers it.
    Presigned p{reply.at("url"), reply.at("key"), {"Content-Type: " + body.at("clientMime").get<std::string>()}};
    if (reply.contains("acl")) p.headers.push_back("x-amz-acl: " + reply.at("acl").get<std::string>());
    return p;
}

TEST(DevServiceTest, PresignedPutStoresExactBytesAndTheEntry) {
    DevService service;
    long used = 0;
    // An empty file, a single byte, and a size just past a round 3 MiB. Together they add up to
    // 3145736 bytes, the space usage expected below.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{3 * 1024 * 1024 + 7}}) {
        SCOPED_TRACE(size);
        // The size doubles as the seed, so the two non-empty files do not share a beginning.
        const auto bytes = patternBytes(size, static_cast<unsigned>(size));
        const auto body = payload("file.bin", "application/octet-stream", size, 1);
        const auto p = presign(service, body);

        const auto put = DevService::request("PUT", p.url, p.headers, bytes);
        ASSERT_EQ(put.status, 200) << put.body;
        EXPECT_TRUE(put.header("etag").has_value());
        // The PUT only brings the bytes to storage; this second call creates the drive entry, and
        // it names the object by the last piece of its key.
        auto entryBody = body;
        entryBody["filename"] = lastPiece(p.key);
        const auto entry = service.api("POST", "s3/entries", entryBody);
        ASSERT_EQ(entry.status, 201) << entry.body;
        EXPECT_EQ(entry.json().at("fileEntry").at("parent_id"), 1);

        EXPECT_EQ(service.objectBytes(p.key), bytes);
        used += static_cast<long>(size);
    }
    // A key that climbs out of the store finds nothing, rather than reading a file of the host.
    EXPECT_EQ(service.objectBytes("../../../../etc/hostname"), std::nullopt);
    EXPECT_EQ(service.entries().size(), 3u);
    EXPECT_EQ(service.api("GET", "user/space-usage").json().at("used"), used);
    // The bearer credential went to the API only.
    for (const auto& r : service.requests("storage")) EXPECT_FALSE(r.at("headers").contains("authorization"));
}

TEST(DevServiceTest, StorageRefusesAlteredRequests) {
    DevService service;
    const auto p = presign(service, payload("a.txt", "text/plain", 3));
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> headers;
        long status;
        const char* code;
    };
    // A valid request would carry text/plain, the private acl and the URL as issued; each case
    // departs from that in one way. "Another key" puts an x just before the query and keeps the
    // signature, while "no signature" cuts the query off.
    const std::vector<Case> cases{
        {"another content type", p.url, {"Content-Type: image/png", "x-amz-acl: private"}, 403, "SignatureDoesNotMatch"},
        {"no signed acl", p.url, {"Content-Type: text/plain"}, 403, "AccessDenied"},
        {"a bearer credential too", p.url, {"Content-Type: text/plain", "x-amz-acl: private", "Authorization: Bearer x"},
         400, "InvalidArgument"},
        {"another key", p.url.substr(0, p.url.find('?')) + "x" + p.url.substr(p.url.find('?')), p.headers, 403,
         "SignatureDoesNotMatch"},
        {"no signature", p.url.substr(0, p.url.find('?')), p.headers, 403, "AccessDenied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Three bytes, as declared when presigning, so the size cannot be the cause of a refusal.
        const auto put = DevService::request("PUT", c.url, c.headers, "abc");
        EXPECT_EQ(put.status, c.status);
        // The code matters as well as the status, since four of the cases share 403.
        EXPECT_NE(put.body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos) << put.body;
    }
    EXPECT_TRUE(service.objects().empty());
}

// The way rclone and curl reach storage in the benchmarks: the Authorization header.
TEST(DevServiceTest, StorageTakesHeaderSignedRequests) {
    DevService service;
    const auto bytes = patternBytes(100000);
    // The path is sent percent-encoded, but the object is stored under the decoded name, with a
    // real space.
    const auto put = service.storageRequest("PUT", "bench/a%20b.bin", bytes, {"Content-Type: application/octet-stream"});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(service.objectBytes("bench/a b.bin"), bytes);
    const auto get = service.storageRequest("GET", "bench/a%20b.bin");
    EXPECT_EQ(get.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes twice.
    EXPECT_TRUE(get.body == bytes);
    // Encoded dots count as dots: this spells bench/../../etc/hostname and is refused.
    EXPECT_EQ(service.storageRequest("GET", "bench/%2e%2e/%2e%2e/etc/hostname").status, 400);
}

TEST(DevServiceTest, StorageFaultsHappenInTheirOrderThenPass) {
    DevService service;
    const auto p = presign(service, payload("a.bin", "application/octet-stream", 4096));
    const auto bytes = patternBytes(4096);
    // Each matching PUT uses up the next action in the list. The four actions therefore shape the
    // first four requests below, and the fifth is answered normally.
    service.addFault({{"server", "storage"},
                      {"method", "PUT"},
                      {"path", "/kestrum/*"},
                      {"actions",
                       {{{"status", 503}},
                        {{"dropAfterBytes", 1000}},
                        {{"status", 403}, {"s3Error", {{"code", "AccessDenied"}, {"message", "Plan limit reached"}}}},
                        {{"stripETag", true}}}}});

    const auto first = DevService::request("PUT", p.url, p.headers, bytes);
    EXPECT_EQ(first.status, 503);
    const auto dropped = DevService::request("PUT", p.url, p.headers, bytes);
    // Status 0 means that no HTTP answer arrived; the reason is in the error text instead.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_FALSE(dropped.error.empty());
    EXPECT_TRUE(service.objects().empty()) << "a dropped upload must leave no partial object";
    const auto refused = DevService::request("PUT", p.url, p.headers, bytes);
    EXPECT_EQ(refused.status, 403);
    // The configured s3Error comes back as an XML body, the form in which S3 reports errors.
    EXPECT_NE(refused.body.find("<Message>Plan limit reached</Message>"), std::string::npos) << refused.body;
    const auto noETag = DevService::request("PUT", p.url, p.headers, bytes);
    EXPECT_EQ(noETag.status, 200);
    EXPECT_FALSE(noETag.header("etag").has_value());
    const auto passed = DevService::request("PUT", p.url, p.headers, bytes);
    EXPECT_EQ(passed.status, 200);
    EXPECT_TRUE(passed.header("etag").has_value());

    EXPECT_EQ(service.objectBytes(p.key), bytes);
    // Held as json values because a dropped request is logged with the word "dropped" where the
    // others have a number.
    std::vector<json> statuses;
    for (const auto& r : service.requests("storage")) statuses.push_back(r.at("status"));
    EXPECT_EQ(json(statuses), json({503, "dropped", 403, 200, 200}));
}

TEST(DevServiceTest, MultipartUploadCompletesInPartOrderAndAborts) {
    // S3 sets a minimum size for all parts but the last. Lowering it to 1024 lets 3172 bytes make
    // three full parts and a last one of 100.
    DevService service({"--min-part-size", "1024"});
    const size_t partSize = 1024;
    const auto bytes = patternBytes(3 * partSize + 100);
    const auto body = payload("big.bin", "video/mp4", bytes.size());
    const auto created = service.api("POST", "s3/multipart/create", body).json();
    // The fields that signing, completing and aborting have in common; each request copies them
    // and adds its own.
    const json base{{"key", created.at("key")},
                    {"uploadId", created.at("uploadId")},
                    {"uploadType", "kestrum"},
                    {"backendId", "kestrum-s3"}};
    auto signBody = base;
    signBody["partNumbers"] = {1, 2, 3, 4};
    const auto signed_ = service.api("POST", "s3/multipart/batch-sign-part-urls", signBody).json().at("urls");
    ASSERT_EQ(signed_.size(), 4u);

    json parts = json::array();
    for (auto it = signed_.rbegin(); it != signed_.rend(); ++it) {  // any order of arrival
        const int n = it->at("partNumber");
        // Part numbers start at 1, so part 4 begins at byte 3072. There substr returns only the
        // 100 bytes that are left.
        const auto put = DevService::request("PUT", it->at("url"), {}, bytes.substr((n - 1) * partSize, partSize));
        ASSERT_EQ(put.status, 200) << put.body;
        // The parts are sent as 4, 3, 2, 1; inserting at the front turns the list back to 1, 2, 3,
        // 4, the ascending order that S3 requires for completion.
        parts.insert(parts.begin(), json{{"ETag", *put.header("etag")}, {"PartNumber", n}});
    }
    // A wrong ETag for part 1 must fail the completion without ending the upload, because the
    // correct list is sent for the same upload right after.
    auto wrong = base;
    wrong["parts"] = parts;
    wrong["parts"][0]["ETag"] = "\"0123\"";
    const auto refused = service.api("POST", "s3/multipart/complete", wrong);
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.json().at("message").get<std::string>().find("InvalidPart"), std::string::npos);

    auto complete = base;
    complete["parts"] = parts;
    ASSERT_EQ(service.api("POST", "s3/multipart/complete", complete).status, 200);
    auto entry = body;
    entry["filename"] = lastPiece(created.at("key"));
    ASSERT_EQ(service.api("POST", "s3/entries", entry).status, 201);
    EXPECT_EQ(service.objectBytes(created.at("key")), bytes);

    // A second upload with one part stored, then aborted: storage keeps nothing of it.
    const auto other = service.api("POST", "s3/multipart/create", body).json();
    // Only the key and the upload id differ from the first upload; the type and backend stay.
    auto otherBase = base;
    otherBase["key"] = other.at("key");
    otherBase["uploadId"] = other.at("uploadId");
    auto oneBody = otherBase;
    oneBody["partNumbers"] = {1};
    const auto one = service.api("POST", "s3/multipart/batch-sign-part-urls", oneBody).json().at("urls").at(0);
    // Four bytes are below the minimum of 1024, yet the PUT of a part succeeds.
    ASSERT_EQ(DevService::request("PUT", one.at("url"), {}, "part").status, 200);
    EXPECT_EQ(service.uploads().at("openInStorage").size(), 1u);
    EXPECT_EQ(service.api("POST", "s3/multipart/abort", otherBase).status, 200);
    EXPECT_TRUE(service.uploads().at("openInStorage").empty());
    // The signed URL outlives the abort, but using it must neither succeed nor bring the upload
    // back.
    const auto late = DevService::request("PUT", one.at("url"), {}, "part");
    EXPECT_EQ(late.status, 404);
    EXPECT_NE(late.body.find("<Code>NoSuchUpload</Code>"), std::string::npos);
    EXPECT_TRUE(service.uploads().at("openInStorage").empty());
    // The one object is the completed first file.
    EXPECT_EQ(service.objects().size(), 1u);

    // An empty file completes without parts, as an empty object.
    const auto emptyBody = payload("empty.bin", "video/mp4", 0);
    const auto empty = service.api("POST", "s3/multipart/create", emptyBody).json();
    auto emptyComplete = base;
    emptyComplete["key"] = empty.at("key");
    emptyComplete["uploadId"] = empty.at("uploadId");
    emptyComplete["parts"] = json::array();
    ASSERT_EQ(service.api("POST", "s3/multipart/complete", emptyComplete).status, 200);
    auto emptyEntry = emptyBody;
    emptyEntry["filename"] = lastPiece(empty.at("key"));
    EXPECT_EQ(service.api("POST", "s3/entries", emptyEntry).status, 201);
    // An empty string means that the object exists with no bytes; a missing object would give
    // nullopt.
    EXPECT_EQ(service.objectBytes(empty.at("key")), std::string());
}

// With --sink the client goes through the same steps and gets the same kinds of answer, an ETag
// and a created entry included, while the object list stays empty.
TEST(DevServiceTest, SinkAnswersLikeStorageAndKeepsNothing) {
    DevService service({"--sink"});
    const auto body = payload("bench.bin", "application/octet-stream", 300000);
    const auto p = presign(service, body);
    const auto put = DevService::request("PUT", p.url, p.headers, patternBytes(300000));
    EXPECT_EQ(put.status, 200);
    EXPECT_TRUE(put.header("etag").has_value());
    auto entry = body;
    entry["filename"] = lastPiece(p.key);
    EXPECT_EQ(service.api("POST", "s3/entries", entry).status, 201);
    EXPECT_TRUE(service.objects().empty());
}

TEST(DevServiceTest, FormDataUploadStoresTheFilePart) {
    DevService service({"--backend", "form-data"});
    const std::string boundary = "Kestrum-0B6D3F0E-8A51-4B8E-9C3A-1D2E3F405162";
    // Counts whole request bodies, with boundaries and form fields, not just the file's bytes;
    // even the empty file adds to it.
    std::int64_t sent = 0;
    for (const size_t size : {size_t{0}, size_t{70000}}) {
        SCOPED_TRACE(size);
        const auto bytes = patternBytes(size);
        std::string body;
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"clientMime", "image/jpeg"},
                 {"clientExtension", "jpg"},
                 {"uploadType", "kestrum"},
                 {"backendId", "kestrum-local"},
                 {"parentId", ""},
                 {"relativePath", ""}}) {
            // One form part: the delimiter with two leading dashes, its header, a blank line, then
            // the value. The CRLF after the value belongs to the next delimiter.
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        }
        // The file part comes last, and the delimiter with two dashes at its end closes the form.
        // The name holds the UTF-8 bytes of an accented letter and an apostrophe, to show that
        // both survive.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Tom's caf\xc3\xa9.jpg\"\r\n" +
                "Content-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        const auto answer = DevService::request(
            "POST", service.url() + "/api/v1/file-entries",
            {"Authorization: Bearer " + service.accounts().apiKey, "Accept: application/json",
             "Content-Type: multipart/form-data; boundary=" + boundary},
            body);
        ASSERT_EQ(answer.status, 201) << answer.body;
        sent += static_cast<std::int64_t>(body.size());
        // The service's own copy of the file to storage is not a client's upload.
        EXPECT_EQ(service.receivedBytes(), sent);

        // The newest entry is the last in the list, so each round looks at its own upload.
        const auto entry = service.entries().back();
        EXPECT_EQ(entry.at("name"), "Tom's caf\xc3\xa9.jpg");
        // An empty parentId becomes a null parent in the entry, while the recorded form keeps the
        // empty string as sent.
        EXPECT_EQ(entry.at("parent_id"), nullptr);
        EXPECT_EQ(entry.at("form").at("fields").at("parentId"), "");
        EXPECT_EQ(service.objectBytes(entry.at("key")), bytes);
    }
}

TEST(DevServiceTest, TwoFactorSignInIssuesARevocableToken) {
    DevService service;
    const auto& a = service.accounts();
    const json login{{"email", a.twoFactorEmail}, {"password", a.password}, {"token_name", "Kestrum Uploader"}};
    // Sends no Authorization header, as a client that has yet to sign in has no token.
    const auto post = [&](const std::string& path, const json& body) {
        return DevService::request("POST", service.url() + "/api/v1/" + path,
                                   {"Accept: application/json", "Content-Type: application/json"}, body.dump());
    };
    // The comparison is with the whole reply, so a token handed out before the second step would
    // fail it.
    EXPECT_EQ(post("auth/login", login).json(), json({{"two_factor", true}}));
    auto wrongPassword = login;
    wrongPassword["password"] = "not it";
    EXPECT_EQ(post("auth/login", wrongPassword).status, 401);
    auto wrongCode = login;
    wrongCode["code"] = "000000";
    EXPECT_EQ(post("auth/two-factor-challenge", wrongCode).status, 422);

    // The challenge carries the email and password again together with the code.
    auto challenge = login;
    challenge["code"] = a.twoFactorCode;
    const auto signedIn = post("auth/two-factor-challenge", challenge);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    const std::string token = signedIn.json().at("user").at("access_token");
    EXPECT_EQ(service.api("GET", "user/space-usage", nullptr, token).status, 200);
    // The text before the bar is the id under which the token can be revoked. The token authorises
    // its own removal, and the same request that gave 200 before then gives 401.
    const auto id = token.substr(0, token.find('|'));
    EXPECT_EQ(service.api("DELETE", "access-tokens/" + id, nullptr, token).status, 200);
    EXPECT_EQ(service.api("GET", "user/space-usage", nullptr, token).status, 401);
}

TEST(DevServiceTest, DrivePageDeclaresTheBackend) {
    DevService service;
    const auto page = DevService::request("GET", service.url() + "/drive");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("window.bootstrapData = {"), std::string::npos);
    // Matched as exact text, so the order of the fields and the lack of spaces count too.
    EXPECT_NE(page.body.find(R"("backends":[{"id":"kestrum-s3","name":"Kestrum S3","driver":"s3","direct_upload":true}])"),
              std::string::npos)
        << page.body;
}

TEST(DevServiceTest, StopsAndIsReapedWithItsFixture) {
    // Declared outside the block so that they can still be used once the service is destroyed.
    std::string url;
    pid_t pid = -1;
    {
        DevService service;
        url = service.url();
        pid = service.pid();
        ASSERT_EQ(DevService::request("GET", url + "/drive").status, 200);
    }
    // For this pid, 0 would mean that it still runs, and the pid itself that it had ended without
    // being waited for. ECHILD shows that the fixture has already collected it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(DevService::request("GET", url + "/drive").status, 0);
}

}  // namespace
}  // namespace kestrum::testing
