// The HTTP layer against the local service: inactivity time-outs, cancellation,
// progress on the transfer's thread, and the credential across redirects.
#include "platform/http/curl_http_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/acknowledged_upload.h"
#include "platform/http/http_error.h"
#include "platform/http/idle_watch.h"
#include "support/dev_service.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DevService;

HttpRequest folderPost(const DevService& service, std::size_t bodyBytes) {
    HttpRequest request(service.url() + "/api/v1/folders", "POST");
    request.setHeader("Authorization", "Bearer " + service.accounts().apiKey);
    request.setHeader("Content-Type", "application/json");
    request.setBody(json{{"name", std::string(bodyBytes, 'n')}, {"parent_id", nullptr}}.dump());
    return request;
}

// Waits until the service has seen a request to `path` (the verdicts never depend on time).
void waitForArrival(const DevService& service, const std::string& path) {
    for (;;) {
        for (const auto& record : service.requests("api")) {
            if (record.at("path") == path) return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

TEST(IdleWatch, OnlyAPeriodWithoutAnyByteIsIdle) {
    const auto start = IdleWatch::Clock::time_point{};
    IdleWatch watch(5s, start);
    // Bytes keep moving for an hour: never idle.
    for (int second = 1; second <= 3600; ++second) {
        ASSERT_FALSE(watch.idle(0, second * 1000, start + std::chrono::seconds(second)));
    }
    EXPECT_FALSE(watch.idle(0, 3'600'000, start + 3604s));
    EXPECT_TRUE(watch.idle(0, 3'600'000, start + 3605s));
    EXPECT_FALSE(watch.idle(1, 3'600'000, start + 3606s)) << "a byte received counts as well";
}

// What a socket still holds counts the request's headers and, over TLS, each
// record's framing besides body bytes: the count taken never falls below 0 nor
// back, and the answer makes it whole.
TEST(AcknowledgedUpload, NeverBelowZeroNorBackAndWholeOnceAnswered) {
    struct Step {
        std::int64_t written;
        std::optional<std::int64_t> held;
        std::int64_t count;
    };
    const Step steps[] = {
        {0, 310, 0},                           // the headers alone wait
        {16'384, 16'900, 0},                   // a TLS record and the headers
        {500'000, 200'000, 300'000},
        {500'000, 210'000, 300'000},           // the framing of a record written since
        {900'000, 0, 900'000},
        {1'000'000, std::nullopt, 1'000'000},  // a socket that cannot be asked: what was written
        {1'200'000, 900'000, 1'000'000},
    };
    AcknowledgedUpload upload;
    for (const auto& step : steps) EXPECT_EQ(upload.update(step.written, step.held), step.count) << step.written;
    EXPECT_EQ(upload.complete(1'200'000), 1'200'000);

    upload.restart();  // a followed redirect sends the body again
    EXPECT_EQ(upload.count(), 0);
    EXPECT_EQ(upload.update(100'000, 60'000), 40'000);
}

TEST(CurlHttpClient, TransferThatStallsTimesOut) {
    DevService service;
    CurlHttpClient client;
    // Nothing moves for longer than the limit.
    service.addFault({{"server", "api"}, {"path", "/api/v1/folders"},
                      {"action", {{"stallAfterBytes", 0}, {"stallMs", 4000}, {"status", 201}}}});
    auto stalled = folderPost(service, 100);
    stalled.setInactivityTimeout(1s);
    try {
        client.send(stalled);
        ADD_FAILURE() << "expected a time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::timedOut);
    }
}

TEST(CurlHttpClient, CancellationAbortsAtOnceAsCancelled) {
    DevService service;
    CurlHttpClient client;
    service.addFault({{"server", "api"}, {"path", "/api/v1/folders"},
                      {"action", {{"stallAfterBytes", 0}, {"stallMs", 30'000}, {"status", 201}}}});
    auto request = folderPost(service, 100'000);
    request.setInactivityTimeout(25s);  // a cancellation that did not work ends as a time-out
    std::stop_source stop;
    std::thread canceller([&] {
        waitForArrival(service, "/api/v1/folders");
        stop.request_stop();
    });
    try {
        client.send(request, stop.get_token());
        ADD_FAILURE() << "expected a cancellation";
    } catch (const CancelledError& error) {
        EXPECT_EQ(error.description(), "The transfer was cancelled.");
    } catch (const HttpError& error) {
        ADD_FAILURE() << "not cancelled: " << error.description();
    }
    canceller.join();
    // A stop asked before the start sends nothing.
    const auto before = service.requests("api").size();
    EXPECT_THROW(client.send(folderPost(service, 10), stop.get_token()), CancelledError);
    EXPECT_EQ(service.requests("api").size(), before);
}

TEST(CurlHttpClient, ProgressIsCumulativeFromTheTransfersThread) {
    DevService service;
    CurlHttpClient client;
    const auto request = folderPost(service, 800'000);
    std::vector<std::int64_t> reports;
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    const auto response = client.send(request, {}, [&](std::int64_t sent) {
        reports.push_back(sent);
        if (std::this_thread::get_id() != caller) otherThread = true;
    });
    EXPECT_EQ(response.status, 422) << response.body;  // the name is too long, after the whole body
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), request.bodyLength());
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(response.header("CONTENT-TYPE").value_or("").starts_with("application/json"));
}

TEST(CurlHttpClient, CredentialFollowsRedirectsOnlyOnTheSameHost) {
    DevService service;
    CurlHttpClient client;
    const std::string port = service.url().substr(service.url().rfind(':') + 1);
    const std::pair<std::string, bool> cases[] = {
        {"/api/v1/user/space-usage?hop=same", true},
        {"http://localhost:" + port + "/api/v1/user/space-usage?hop=other", false},
    };
    for (const auto& [location, keeps] : cases) {
        service.control("POST", "/reset");
        service.addFault({{"server", "api"}, {"path", "/api/v1/user/space-usage"}, {"query", {{"hop", "start"}}},
                          {"action", {{"status", 302}, {"headers", {{"Location", location}}}}}});
        HttpRequest request(service.url() + "/api/v1/user/space-usage?hop=start", "GET");
        request.setHeader("Authorization", "Bearer " + service.accounts().apiKey);
        const auto response = client.send(request);
        const auto log = service.requests("api");
        ASSERT_EQ(log.size(), 2u) << location;
        EXPECT_TRUE(log[0].at("headers").contains("authorization"));
        EXPECT_EQ(log[1].at("headers").contains("authorization"), keeps) << location;
        EXPECT_EQ(response.status, keeps ? 200 : 401) << location;
    }
}

// A followed redirect re-sends the body: a password must not reach another host.
// Only a storage PUT, which allows it, follows with its body.
TEST(CurlHttpClient, BodiesFollowNoRedirectUnlessAllowed) {
    DevService service;
    CurlHttpClient client;
    const std::string port = service.url().substr(service.url().rfind(':') + 1);
    const std::string other = "http://localhost:" + port;
    struct Case {
        long status;
        std::string method;
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {307, "POST", "/api/v1/auth/login", false},
        {302, "POST", "/api/v1/auth/two-factor-challenge", false},
        {307, "PUT", "/kestrum/files/a", true},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.status) + " " + c.method + " " + c.path;
        service.control("POST", "/reset");
        service.addFault({{"server", "api"}, {"path", c.path}, {"query", {{"hop", "start"}}},
                          {"action", {{"status", c.status}, {"headers", {{"Location", other + c.path + "?hop=other"}}}}}});
        HttpRequest request(service.url() + c.path + "?hop=start", c.method);
        request.setHeader("Content-Type", "application/json");
        request.setBody(json{{"email", service.accounts().email}, {"password", service.accounts().password}}.dump());
        request.setBodyFollowsRedirects(c.allowed);
        const auto response = client.send(request);
        const auto log = service.requests("api");
        ASSERT_EQ(log.size(), c.allowed ? 2u : 1u) << label;
        if (c.allowed) {
            EXPECT_EQ(log[1].at("bodyBytes"), request.bodyLength()) << label;
        } else {
            EXPECT_EQ(response.status, c.status) << label << ": the caller sees the redirect";
        }
    }
}

// A server that acted on a request and died before answering must not see it again:
// only a GET may be sent once more on a new connection.
TEST(CurlHttpClient, OnlyGetsAreSentAgainWhenAReusedConnectionDiesBeforeTheAnswer) {
    DevService service;
    CurlHttpClient client;
    const HttpRequest drivePage(service.url() + "/drive", "GET");
    const auto countOf = [&](const std::string& path) {
        int count = 0;
        for (const auto& record : service.requests("api")) count += record.at("path") == path;
        return count;
    };

    ASSERT_EQ(client.send(drivePage).status, 200);  // leaves a connection to reuse
    service.addFault({{"server", "api"}, {"path", "/api/v1/folders"}, {"action", {{"dropInsteadOfAnswer", true}}}});
    const auto foldersBefore = service.folders().size();
    try {
        client.send(folderPost(service, 10));
        ADD_FAILURE() << "expected the lost connection";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::connectionLost) << error.description();
    }
    EXPECT_EQ(countOf("/api/v1/folders"), 1) << "the POST was sent again";
    EXPECT_EQ(service.folders().size(), foldersBefore + 1);

    ASSERT_EQ(client.send(drivePage).status, 200);
    service.addFault({{"server", "api"}, {"path", "/drive"}, {"action", {{"dropInsteadOfAnswer", true}}}});
    EXPECT_EQ(client.send(drivePage).status, 200);
    EXPECT_EQ(countOf("/drive"), 4) << "a GET goes again on a new connection";
}

// A file that shrinks while its bytes are sent fails with the size it has now, not
// with the place where the reading stopped.
TEST(CurlHttpClient, AFileThatShrinksWhileItIsSentFailsWithItsSizeNow) {
    DevService service;
    CurlHttpClient client;
    testing::TempDir dir;
    testing::writeFile(dir / "shrinks.bin", std::string(3'000'000, 's'));
    const auto file = ReadOnlyFile::openWithSize(dir / "shrinks.bin", 3'000'000);
    std::filesystem::resize_file(dir / "shrinks.bin", 500'000);
    HttpRequest request(service.url() + "/api/v1/folders", "POST");
    request.setBody(FileRange{file, 2'000'000, 1'000'000});  // a part past the new end
    try {
        client.send(request);
        ADD_FAILURE() << "expected the changed file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.description(), "\u201Cshrinks.bin\u201D changed while it was uploaded: it has 500000 bytes now "
                                       "instead of 3000000. Add it again to upload it as it is now.");
    }
}

// An https server with a certificate that nothing trusts: the connection must fail.
TEST(CurlHttpClient, PeerCertificatesAreVerified) {
    testing::TempDir dir;
    const std::string key = (dir / "key.pem").string();
    const std::string cert = (dir / "cert.pem").string();
    const std::string makeCert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                 "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(makeCert.c_str()), 0);
    // Serves one request or refuses one handshake, then exits (at the latest after 20 s).
    const std::string script =
        "const https = require('https'), fs = require('fs');"
        "const s = https.createServer({key: fs.readFileSync(process.argv[1]), cert: fs.readFileSync(process.argv[2])},"
        "  (q, r) => { r.end('ok'); setImmediate(() => process.exit(0)); });"
        "s.on('tlsClientError', () => process.exit(0));"
        "s.listen(0, '127.0.0.1', () => console.log(s.address().port));"
        "setTimeout(() => process.exit(0), 20000);";
    const std::string command = "node -e \"" + script + "\" '" + key + "' '" + cert + "'";
    FILE* server = popen(command.c_str(), "r");
    ASSERT_NE(server, nullptr);
    char port[32] = {};
    ASSERT_NE(std::fgets(port, sizeof port, server), nullptr);
    CurlHttpClient client;
    HttpRequest request("https://127.0.0.1:" + std::string(port, std::strcspn(port, "\n")) + "/", "GET");
    try {
        client.send(request);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::secureConnectionFailed) << error.description();
    }
    pclose(server);
}

TEST(HttpRequest, HeadersCannotBeInjected) {
    HttpRequest request("https://example.org/", "PUT");
    for (const std::string& value : std::vector<std::string>{"a\r\nx-evil: 1", "a\nb", std::string("a\0b", 3), "bell\a"}) {
        try {
            request.setHeader("x-amz-acl", value);
            ADD_FAILURE() << "accepted a header value with a control character";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpErrorCode::invalidRequest);
        }
    }
    EXPECT_THROW(request.setHeader("Bad Name", "v"), HttpError);
    EXPECT_THROW(request.setHeader("x:y", "v"), HttpError);
    request.setHeader("Content-Type", "a/b");
    request.setHeader("content-type", "c/d\tx");
    EXPECT_EQ(request.headers().size(), 1u);
    EXPECT_EQ(request.header("CONTENT-TYPE"), "c/d\tx");
}

}  // namespace
}  // namespace kestrum
