/*
 * Runs the client against a fake HTTP layer and compares the calls it sends and its reading of
 * replies with exact expected values. A test gives the fake a handler, often one that reads a
 * local by reference so the next reply can be changed between calls, and then looks at the
 * requests the fake kept. Errors are caught as values, so their code and text can be checked as
 * well as their type.
 */
#include "core/kestrum_client.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/kestrum_error.h"
#include "core/server_address.h"
#include "platform/http/http_error.h"
#include "support/fake_http_client.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;

// The client shares ownership of the fake, so a test that keeps its own pointer can still read the
// requests after a temporary client is gone.
KestrumClient clientWith(std::shared_ptr<FakeHttpClient> fake, std::string base = "https://drive.example.org") {
    return KestrumClient{std::move(base), "secret-key", std::move(fake)};
}

using testing::thrownBy;

TEST(KestrumClient, StatusCheckPicksTheCaseAndText) {
    struct Case {
        long status;
        std::string body;
        KestrumErrorCode code;
        std::string text;
    };
    // A field error wins over "message", and both are trimmed: "  Taken.\n" gives "Taken.". A
    // blank field error falls back to "message", and a 422 with neither is a server error, not a
    // validation one. A 403 shows the server's message if there is one, a 401 ignores it, and a
    // 500 adds the status to it: "Boom" becomes "Boom (HTTP 500)". A body that is not a JSON
    // object counts as having no message.
    const Case cases[] = {
        {422, R"({"message":"ignored","errors":{"email":["  Taken.\n"]}})", KestrumErrorCode::validation, "Taken."},
        {422, R"({"message":"  Whole message \n","errors":{"email":["   "]}})", KestrumErrorCode::validation,
         "Whole message"},
        {422, "", KestrumErrorCode::server, "Kestrum returned HTTP 422."},
        {403, "", KestrumErrorCode::forbidden,
         "Kestrum refused the request. Check that your plan includes API access and has free space."},
        {403, R"({"message":"Out of space"})", KestrumErrorCode::forbidden, "Out of space"},
        {401, R"({"message":"whatever"})", KestrumErrorCode::unauthorized,
         "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys."},
        {500, R"({"message":"Boom"})", KestrumErrorCode::server, "Boom (HTTP 500)"},
        {404, "<html>not json</html>", KestrumErrorCode::server, "Kestrum returned HTTP 404."},
        {404, R"(["a list"])", KestrumErrorCode::server, "Kestrum returned HTTP 404."},
        {0, "", KestrumErrorCode::invalidResponse, "Unexpected response from Kestrum (not HTTP)."},
    };
    for (const auto& c : cases) {
        const auto error = thrownBy<KestrumError>([&] { KestrumClient::validate(FakeHttpClient::text(c.status, c.body)); });
        EXPECT_EQ(error.code(), c.code) << c.status << " " << c.body;
        EXPECT_EQ(error.description(), c.text) << c.status << " " << c.body;
    }
    // Success is not limited to 200, and an empty body is no error.
    EXPECT_NO_THROW(KestrumClient::validate(FakeHttpClient::text(204, "")));
}

TEST(KestrumClient, StorageAndInvalidResponseTexts) {
    // A missing detail ends the sentence after the status, while an empty one still counts as a
    // detail and leaves the colon with nothing behind it.
    EXPECT_EQ(KestrumError::storage(403, "Denied").description(), "Storage upload failed (HTTP 403): Denied");
    EXPECT_EQ(KestrumError::storage(503, std::nullopt).description(), "Storage upload failed (HTTP 503).");
    EXPECT_EQ(KestrumError::storage(500, "").description(), "Storage upload failed (HTTP 500): ");
}

TEST(KestrumClient, RequestBuildsTheCallBelowTheApi) {
    auto fake = std::make_shared<FakeHttpClient>([](const auto&, auto) { return FakeHttpClient::text(200, ""); });
    // The base ends in a slash on purpose: the URLs expected below have a single slash before
    // "api".
    const auto client = clientWith(fake, "https://drive.example.org/");
    // An empty body with a success status reads as an empty object, so callers can look up keys
    // without a separate case.
    EXPECT_EQ(client.request("access-tokens/12", "DELETE"), json::object());
    client.request("folders", "POST", json{{"name", "A"}});
    const auto sent = fake->requests();
    // Fatal, because the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "https://drive.example.org/api/v1/access-tokens/12");
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer secret-key");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    // The content type goes with a body: the DELETE has none, the POST below does.
    EXPECT_FALSE(sent[0].header("Content-Type"));
    EXPECT_EQ(sent[0].timeout, std::chrono::seconds(60));
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].json(), (json{{"name", "A"}}));
}

TEST(KestrumClient, ReplyShapes) {
    std::string body;
    auto fake = std::make_shared<FakeHttpClient>([&](const auto&, auto) { return FakeHttpClient::text(200, body); });
    const auto client = clientWith(fake);
    body = "[1, 2]";
    // A bare list is wrapped, so [1, 2] comes back as {"data": [1, 2]} and the result is still an
    // object.
    EXPECT_EQ(client.request("x", "GET"), (json{{"data", {1, 2}}}));
    body = R"({"a": 1})";
    EXPECT_EQ(client.request("x", "GET"), (json{{"a", 1}}));
    // Text that is no JSON, a JSON string and a JSON number all fail alike, and the error names
    // the path that was asked for.
    for (const std::string notAnObject : {"plain text", "\"a bare text\"", "12"}) {
        body = notAnObject;
        const auto error = thrownBy<KestrumError>([&] { client.spaceUsage(); });
        EXPECT_EQ(error.description(), "Unexpected response from Kestrum (user/space-usage).") << notAnObject;
    }
    // Unlike those replies, an empty body is accepted: nothing used and no quota known.
    body = "";
    EXPECT_EQ(client.spaceUsage(), (SpaceUsage{0, std::nullopt}));
}

TEST(KestrumClient, PlainHttpOnlyForThisComputer) {
    auto fake = std::make_shared<FakeHttpClient>();
    // A private network address is refused like a public one, and a loopback address does not
    // excuse a scheme other than HTTP. The client is built inside the macro, so the error may come
    // from the constructor or from the request.
    for (const std::string base : {"http://drive.example.org", "http://10.0.0.5:8080", "ftp://127.0.0.1"}) {
        EXPECT_THROW(clientWith(fake, base).request("x", "GET"), ServerAddressError) << base;
    }
    // This has to stay between the two loops, since the accepted addresses below send through the
    // same fake.
    EXPECT_TRUE(fake->requests().empty()) << "no request may leave for a refused address";
    for (const std::string base : {"http://localhost:9000", "http://127.3.4.5", "http://[::1]:80",
                                   "https://drive.example.org"}) {
        EXPECT_NO_THROW(clientWith(fake, base).request("x", "GET")) << base;
    }
    EXPECT_EQ(thrownBy<ServerAddressError>([&] { checkServerAddress("http://example.org"); }).code(),
              ServerAddressErrorCode::insecure);
    // Transfer URLs follow a looser rule than the server address: plain HTTP to another host
    // passes here, but other schemes do not.
    EXPECT_TRUE(isTransferURL("http://s3.example.org/bucket/key?X-Amz-Signature=1"));
    EXPECT_FALSE(isTransferURL("file:///etc/passwd"));
    EXPECT_FALSE(isTransferURL("gopher://example.org/"));
    EXPECT_FALSE(isTransferURL("not a url"));
}

TEST(KestrumClient, SpaceUsageReadsTextNumbersAndNoQuota) {
    json reply;
    auto fake = std::make_shared<FakeHttpClient>([&](const auto&, auto) { return FakeHttpClient::reply(200, reply); });
    const auto client = clientWith(fake);
    // A number sent as text is converted, and a null quota stays absent instead of becoming 0.
    reply = {{"used", "1024"}, {"available", nullptr}};
    auto usage = client.spaceUsage();
    EXPECT_EQ(usage.used, 1024);
    EXPECT_FALSE(usage.available);
    EXPECT_EQ(usage.summary(), "1 KB used");
    // A quota of 0 is summarised like no quota. Units are decimal: 1,500,000 / 1,000,000 gives 1.5
    // MB.
    reply = {{"used", 1'500'000}, {"available", 0}};
    EXPECT_EQ(client.spaceUsage().summary(), "1.5 MB used");
    reply = {{"used", 2'345'678'901LL}, {"available", 10'000'000'000LL}};
    EXPECT_EQ(client.spaceUsage().summary(), "2.35 GB of 10 GB used");
    EXPECT_EQ(fake->requests().back().path(), "/api/v1/user/space-usage");
}

TEST(KestrumClient, CreateFolderReadsTheRecordWhereverItIs) {
    json reply;
    auto fake = std::make_shared<FakeHttpClient>([&](const auto&, auto) { return FakeHttpClient::reply(200, reply); });
    const auto client = clientWith(fake);
    // The id may be text, and a missing name is filled in with the requested one. The folder's
    // last field holds the requested name even when the server answers with another, as "Renamed"
    // shows below.
    reply = {{"fileEntry", {{"id", "42"}}}};
    EXPECT_EQ(client.createFolder("Trips", std::nullopt), (Folder{42, "Trips", std::nullopt, "Trips"}));
    // No parent is sent as an explicit null, not left out.
    EXPECT_EQ(fake->requests().back().json(), (json{{"name", "Trips"}, {"parent_id", nullptr}}));
    reply = {{"folder", {{"id", 7}, {"name", "Renamed"}}}};
    EXPECT_EQ(client.createFolder("Trips", 3), (Folder{7, "Renamed", 3, "Trips"}));
    EXPECT_EQ(fake->requests().back().json()["parent_id"], 3);
    reply = {{"folder", {{"name", "No id"}}}};
    EXPECT_EQ(thrownBy<KestrumError>([&] { client.createFolder("Trips", std::nullopt); }).description(),
              "Unexpected response from Kestrum (new folder).");
}

TEST(KestrumClient, UploadBackendFromTheDrivePage) {
    struct Case {
        long status;
        std::string page;
        std::optional<UploadBackend> expected;
    };
    const auto page = [](const std::string& data) {
        return "<html><script>window.bootstrapData = " + data + "</script></html>";
    };
    // Only a text id is required: "b2" gets an empty driver and no direct upload. Data in a 404
    // page is ignored even when it is complete.
    const Case cases[] = {
        {200, page(R"({"uploading_types":{"kestrum":{"backends":[{"id":"b1","driver":"s3","direct_upload":true}]}}};)"),
         UploadBackend{"b1", "s3", true}},
        {200, page(R"(  {"uploading_types":{"kestrum":{"backends":[{"id":"b2"}]}}}  )"), UploadBackend{"b2", "", false}},
        {200, "<script>window.bootstrapData = {\"uploading_types\":{}}", std::nullopt},
        {404, page(R"({"uploading_types":{"kestrum":{"backends":[{"id":"b1"}]}}})"), std::nullopt},
        {200, page(R"({"uploading_types":{"kestrum":{"backends":[]}}})"), std::nullopt},
        {200, page(R"({"uploading_types":{"kestrum":{"backends":[{"id":5}]}}})"), std::nullopt},
        {200, page("not json"), std::nullopt},
        {200, "<html>no marker</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new fake for each case, so the count of two below means one request from each method.
        auto fake = std::make_shared<FakeHttpClient>(
            [&](const auto&, auto) { return FakeHttpClient::text(c.status, c.page); });
        EXPECT_EQ(clientWith(fake).fetchUploadBackend(), c.expected) << c.page;
        EXPECT_EQ(clientWith(fake).readUploadBackend(), c.expected) << c.page;
        ASSERT_EQ(fake->requests().size(), 2u);
        EXPECT_EQ(fake->requests()[0].url, "https://drive.example.org/drive");
        // The page is fetched outside the API path and without the key.
        EXPECT_FALSE(fake->requests()[0].header("Authorization"));
    }
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto failing = std::make_shared<FakeHttpClient>(
        [](const auto&, auto) -> HttpResponse { throw HttpError(HttpErrorCode::cannotConnect, "no"); });
    // This method turns a failed connection into no backend, while readUploadBackend lets the
    // error through.
    EXPECT_EQ(clientWith(failing).fetchUploadBackend(), std::nullopt);
    // A page that cannot be reached is not a page without a backend.
    EXPECT_EQ(testing::thrownBy<HttpError>([&] { clientWith(failing).readUploadBackend(); }).code(),
              HttpErrorCode::cannotConnect);
}

}  // namespace
}  // namespace kestrum
