#include "core/kestrum_auth.h"

#include <gtest/gtest.h>

#include "core/kestrum_error.h"
#include "platform/http/http_error.h"
#include "support/fake_http_client.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;

const std::string server = "https://drive.example.org";

TEST(KestrumAuth, SignInCallsSendNoCredentialAndReadStatuses) {
    struct Case {
        HttpResponse answer;
        std::string error;
    };
    const Case cases[] = {
        {FakeHttpClient::reply(401, {{"message", "Unauthenticated."}}), "The email or password is incorrect."},
        {FakeHttpClient::reply(422, {{"message", "The code is invalid."}}), "The code is invalid."},
        {FakeHttpClient::text(429, ""), "Kestrum returned HTTP 429."},
        {FakeHttpClient::text(200, ""), ""},
        {FakeHttpClient::text(200, "[1]"), ""},
    };
    for (const auto& c : cases) {
        FakeHttpClient http([&](const auto&, auto) { return c.answer; });
        std::string error;
        json reply;
        try {
            reply = KestrumAuth::post("auth/login", server, http, {{"email", "a@b.c"}, {"password", " p "}});
        } catch (const KestrumError& e) {
            error = e.description();
        }
        EXPECT_EQ(error, c.error);
        if (error.empty()) {
            EXPECT_EQ(reply, json::object());
        }
        const auto sent = http.requests().at(0);
        EXPECT_EQ(sent.url, server + "/api/v1/auth/login");
        EXPECT_EQ(sent.method, "POST");
        EXPECT_FALSE(sent.header("Authorization"));
        EXPECT_EQ(sent.header("Accept"), "application/json");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.timeout, std::chrono::seconds(30));
        EXPECT_EQ(sent.json()["password"], " p ");
    }
}

TEST(KestrumAuth, TwoFactorFlag) {
    const std::pair<json, bool> cases[] = {
        {{{"two_factor", true}}, true}, {{{"two_factor", 1}}, true},      {{{"two_factor", 2}}, true},
        {{{"two_factor", false}}, false}, {{{"two_factor", 0}}, false},   {{{"two_factor", "true"}}, false},
        {json::object(), false},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(KestrumAuth::requiresTwoFactor(reply), expected) << reply;
}

TEST(KestrumAuth, TokenSearch) {
    const std::string long21(21, 't');
    const std::pair<json, std::optional<std::string>> cases[] = {
        {{{"token", long21}}, long21},
        {{{"token", std::string(20, 't')}}, std::nullopt},
        {{{"data", {{"token", {{"plainTextToken", "deep"}}}}}}, "deep"},
        {{{"data", {{"user", {{"token", long21}}}}}}, std::nullopt},
        {{{"user", {{"token", long21}}}}, long21},
        {{{"data", {{"data", {{"data", {{"data", {{"access_token", "four"}}}}}}}}}}, "four"},
        {{{"data", {{"data", {{"data", {{"data", {{"data", {{"access_token", "five"}}}}}}}}}}}}, std::nullopt},
        {{{"access_token", "  tok\n"}}, "tok"},
        {{{"access_token", "   "}, {"plainTextToken", "next"}}, "next"},
        {json::array({{{"access_token", "x"}}}), std::nullopt},
    };
    for (const auto& [reply, token] : cases) EXPECT_EQ(KestrumAuth::findToken(reply), token) << reply;
}

TEST(KestrumAuth, AccountFromTheReply) {
    EXPECT_EQ(KestrumAuth::account({{"access_token", "t"}, {"user", {{"display_name", " "}, {"name", " Ann "}}}},
                                   "typed@x"),
              (SignedInAccount{"t", "typed@x", "Ann"}));
    EXPECT_EQ(KestrumAuth::account({{"access_token", "t"}, {"data", {{"user", {{"email", "real@x"}}}}}}, "typed@x"),
              (SignedInAccount{"t", "real@x", std::nullopt}));
    try {
        KestrumAuth::account(json::object(), "a");
        ADD_FAILURE();
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), AuthErrorCode::noToken);
        EXPECT_EQ(error.description(), "Kestrum signed you in but didn't return an access token.");
    }
}

TEST(KestrumAuth, TokenName) {
    EXPECT_EQ(KestrumAuth::tokenName("  \n"), "Kestrum Uploader \u2013 Linux");
    EXPECT_EQ(KestrumAuth::tokenName(" desk "), "Kestrum Uploader \u2013 desk");
    const std::string prefix = "Kestrum Uploader \u2013 ";  // 19 characters
    EXPECT_EQ(KestrumAuth::tokenName(std::string(200, 'a')), prefix + std::string(81, 'a'));
    // "é" written as e + combining accent stays whole at the cut.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "e\u0301";
    std::string expected = prefix;
    for (int i = 0; i < 81; ++i) expected += "e\u0301";
    EXPECT_EQ(KestrumAuth::tokenName(accented), expected);
    EXPECT_TRUE(KestrumAuth::tokenName().starts_with(prefix));
}

TEST(KestrumAuth, RevokeDeletesNumberedTokensAndIgnoresFailures) {
    struct Case {
        std::string token;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"12|secretpart", "/api/v1/access-tokens/12"},
        {"||7|x", "/api/v1/access-tokens/7"},
        {"plainsecret", std::nullopt},
        {"|||", std::nullopt},
        {"", std::nullopt},
        {"abc|def", std::nullopt},
    };
    for (const auto& c : cases) {
        auto http = std::make_shared<FakeHttpClient>([](const auto&, auto) { return FakeHttpClient::text(404, ""); });
        EXPECT_NO_THROW(KestrumAuth::revoke(c.token, server, http));
        const auto sent = http->requests();
        if (!c.path) {
            EXPECT_TRUE(sent.empty()) << c.token;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.token;
        EXPECT_EQ(sent[0].method, "DELETE");
        EXPECT_EQ(sent[0].path(), *c.path);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + c.token);
    }
    auto offline = std::make_shared<FakeHttpClient>(
        [](const auto&, auto) -> HttpResponse { throw HttpError(HttpErrorCode::cannotConnect, "offline"); });
    EXPECT_NO_THROW(KestrumAuth::revoke("5|x", server, offline));
}

}  // namespace
}  // namespace kestrum
