/*
 * Turns an e-mail sign-in into an account with a token, and deletes that token again at sign-out.
 * post() fetches a JSON reply; requiresTwoFactor(), findToken() and account() only read such a
 * reply and touch no network. account() takes its token from findToken() and throws when there is
 * none, so it never returns an account without one. revoke() sends its request through
 * KestrumClient, with the token to be deleted as the credential.
 */
#include "core/kestrum_auth.h"

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/kestrum_client.h"
#include "core/kestrum_error.h"
#include "core/server_address.h"
#include "platform/system/host_name.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds signInTimeout{30};
constexpr int deepestTokenLevel = 4;
constexpr std::size_t tokenNameLength = 100;

// A null pointer or a value that is not a string gives none, so the result of jsonMember can be
// passed in unchecked.
std::optional<std::string> nonBlankText(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return trimmedOrNil(value->get_ref<const std::string&>());
}

// Marks that join the character before them (combining accents, joiners,
// variation selectors, skin tones), so a cut never splits what a reader sees as one.
bool extendsPrevious(char32_t point) {
    return (point >= 0x0300 && point <= 0x036F) || point == 0x200D || (point >= 0xFE00 && point <= 0xFE0F) ||
           (point >= 0x1F3FB && point <= 0x1F3FF) || (point >= 0x20D0 && point <= 0x20FF) ||
           (point >= 0xE0020 && point <= 0xE007F);
}

// The first `count` characters as a reader sees them.
std::string firstCharacters(std::string_view text, std::size_t count) {
    // `at` counts bytes and `seen` counts visible characters: "e" followed by U+0301 moves `at` by
    // three bytes but `seen` by one.
    std::size_t at = 0;
    std::size_t seen = 0;
    bool joinNext = false;
    while (at < text.size()) {
        const auto [point, length] = utf8CharacterAt(text, at);
        const bool extends = seen > 0 && (extendsPrevious(point) || joinNext);
        if (!extends) {
            // Tested only when a new character begins, so marks belonging to the last counted
            // character are still taken in before the cut.
            if (seen == count) break;
            ++seen;
        }
        // A joiner also binds the character after it, so two emoji with U+200D between them count
        // as one.
        joinNext = point == 0x200D;
        at += length;
    }
    return std::string(text.substr(0, at));
}

}  // namespace

AuthError AuthError::noToken() {
    return {AuthErrorCode::noToken, "Kestrum signed you in but didn't return an access token."};
}

AuthError AuthError::twoFactorUnsupported() {
    return {AuthErrorCode::twoFactorUnsupported,
            "Kestrum accepted the code but didn't return an access token. Sign in with an API key instead."};
}

json KestrumAuth::post(std::string_view path, const std::string& baseURL, const HttpClient& session,
                       const json& body, std::stop_token stop) {
    checkServerAddress(baseURL);
    // This client only builds the URL, hence the empty key and null session; calling request() on
    // it would dereference that null pointer.
    const KestrumClient urls{baseURL, "", nullptr};
    HttpRequest request(urls.apiURL(path), "POST");
    request.setInactivityTimeout(signInTimeout);
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    request.setBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
    const HttpResponse response = session.send(request, std::move(stop));
    // Must come before validate(), which would report a 401 as a rejected API key.
    if (response.status == 401) throw KestrumError::validation("The email or password is incorrect.");
    KestrumClient::validate(response);
    const json reply = json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return json::object();
    return reply;
}

bool KestrumAuth::requiresTwoFactor(const json& reply) {
    const json* flag = jsonMember(reply, "two_factor");
    if (!flag) return false;
    if (flag->is_boolean()) return flag->get<bool>();
    // A numeric flag counts too: 1 means yes and 0 means no, while a text such as "1" reads as no.
    if (flag->is_number()) return flag->get<double>() != 0;
    return false;
}

std::optional<std::string> KestrumAuth::findToken(const json& value, int depth) {
    if (depth > deepestTokenLevel || !value.is_object()) return std::nullopt;
    for (const char* key : {"access_token", "plainTextToken"}) {
        if (auto token = nonBlankText(jsonMember(value, key))) return token;
    }
    if (depth <= 1) {
        // A bare "token" text is taken only near the top, and only when long enough
        // to be a token rather than some other short value.
        if (auto token = nonBlankText(jsonMember(value, "token")); token && token->size() > 20) return token;
    }
    // "token" may be an object here, as in {"token": {"plainTextToken": "..."}}; a text under
    // these keys ends at the is_object() test one level down.
    for (const char* key : {"user", "data", "token"}) {
        if (const json* inner = jsonMember(value, key)) {
            if (auto token = findToken(*inner, depth + 1)) return token;
        }
    }
    return std::nullopt;
}

SignedInAccount KestrumAuth::account(const json& reply, const std::string& email) {
    auto token = findToken(reply, 0);
    if (!token) throw AuthError::noToken();
    json user = json::object();
    if (const json* top = jsonMember(reply, "user"); top && top->is_object()) {
        user = *top;
    } else if (const json* data = jsonMember(reply, "data"); data && data->is_object()) {
        // Consulted only when the reply has no "user" object at the top. If neither place has one,
        // `user` stays empty, the name is none and the e-mail is the one passed in.
        if (const json* inner = jsonMember(*data, "user"); inner && inner->is_object()) user = *inner;
    }
    auto name = nonBlankText(jsonMember(user, "display_name"));
    if (!name) name = nonBlankText(jsonMember(user, "name"));
    auto replyEmail = nonBlankText(jsonMember(user, "email"));
    return SignedInAccount{std::move(*token), replyEmail.value_or(email), std::move(name)};
}

std::string KestrumAuth::tokenName(std::string_view name) {
    const std::string computer = trimmedOrNil(name).value_or("Linux");
    // The prefix counts towards the limit: its 19 characters leave 81 for the computer's name.
    return firstCharacters("Kestrum Uploader \u2013 " + computer, tokenNameLength);
}

std::string KestrumAuth::tokenName() { return tokenName(computerName()); }

void KestrumAuth::revoke(const std::string& token, const std::string& baseURL, std::shared_ptr<HttpClient> session,
                         std::stop_token stop) {
    std::string_view rest = token;
    std::string_view first;
    // Finds the first non-empty piece between bars: "12|abc" gives "12", and "|12|abc" does too,
    // on the second pass. A token without a bar is taken whole.
    while (!rest.empty() && first.empty()) {
        const auto bar = rest.find('|');
        first = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    }
    if (first.empty()) return;
    const auto id = parseDecimalInt64(first);
    // Without a numeric id there is no address to delete, so no request is made.
    if (!id) return;
    try {
        KestrumClient client{baseURL, token, std::move(session)};
        client.request("access-tokens/" + std::to_string(*id), "DELETE", std::nullopt, std::move(stop));
    } catch (...) {
        // Signing out goes on whatever happened here.
    }
}

std::function<void(const std::string&, const std::string&, std::stop_token)> KestrumAuth::revoker(
    std::shared_ptr<HttpClient> session) {
    // The two texts change places here: the returned function takes the address first, revoke()
    // the token first. Both are strings, so the compiler would not notice a mix-up.
    return [session = std::move(session)](const std::string& serverURL, const std::string& token,
                                          std::stop_token stop) { revoke(token, serverURL, session, std::move(stop)); };
}

}  // namespace kestrum
