/*
 * Talks to the service with a bearer key and turns failing statuses into KestrumError. request()
 * checks the address, sends, runs validate() and only then parses, so its callers receive a JSON
 * object or an exception. spaceUsage() and createFolder() build on it and pick members out of that
 * object. readUploadBackend() takes a separate path: it loads the drive page without the key and
 * cuts a JSON block out of the HTML, and fetchUploadBackend() wraps it for callers that don't need
 * the reason for a failure.
 */
#include "core/kestrum_client.h"

#include <random>

#include "base/numbers.h"
#include "base/text.h"
#include "core/kestrum_error.h"
#include "core/server_address.h"
#include "platform/http/curl_http_client.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds apiTimeout{60};
constexpr std::chrono::seconds drivePageTimeout{20};

}  // namespace

std::shared_ptr<HttpClient> sharedHttpSession() { return CurlHttpClient::shared(); }

std::string KestrumClient::apiURL(std::string_view path) const {
    return servicePageURL(baseURL, "api/v1/" + std::string(path));
}

std::optional<json> KestrumClient::parseReply(std::string_view data) {
    // Only an object or an array is a reply; a bare text or number is not.
    json parsed = json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
    return parsed;
}

json KestrumClient::request(std::string_view path, std::string_view method, const std::optional<json>& body,
                            std::stop_token stop) const {
    // Runs before anything is sent, so the key never goes to an address that this check rejects.
    checkServerAddress(baseURL);
    HttpRequest request(apiURL(path), std::string(method));
    request.setInactivityTimeout(apiTimeout);
    request.setHeader("Authorization", "Bearer " + apiKey);
    request.setHeader("Accept", "application/json");
    if (body) {
        // Linux file names are bytes, not always UTF-8: invalid sequences are sent
        // as U+FFFD rather than failing the call.
        request.setBody(body->dump(-1, ' ', false, json::error_handler_t::replace));
        request.setHeader("Content-Type", "application/json");
    }
    const HttpResponse response = session->send(request, std::move(stop));
    validate(response);
    // Tested before parseReply(), which finds no JSON in an empty text and would turn a successful
    // call without a body into invalidResponse.
    if (response.body.empty()) return json::object();
    auto reply = parseReply(response.body);
    if (!reply) throw KestrumError::invalidResponse(std::string(path));
    // Callers look members up by name, so a bare [1, 2] is handed on as {"data": [1, 2]}.
    if (reply->is_array()) return json{{"data", std::move(*reply)}};
    return std::move(*reply);
}

void KestrumClient::validate(const HttpResponse& response) {
    if (response.status < 100 || response.status > 999) throw KestrumError::invalidResponse("not HTTP");
    if (response.status >= 200 && response.status <= 299) return;
    auto message = errorMessage(response.body);
    switch (response.status) {
        case 422:
            // With a message, a 422 shows the service's words alone; without one it falls back to
            // the general text that names the status.
            if (message) throw KestrumError::validation(std::move(*message));
            throw KestrumError::server(422, std::nullopt);
        case 403:
            throw KestrumError::forbidden(std::move(message));
        case 401:
            throw KestrumError::unauthorized();
        default:
            throw KestrumError::server(response.status, std::move(message));
    }
}

std::optional<std::string> KestrumClient::errorMessage(std::string_view data) {
    const json parsed = json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    if (const json* errors = jsonMember(parsed, "errors"); errors && errors->is_object()) {
        // nlohmann::json keeps object keys sorted, so the order is alphabetical and not that of
        // the reply: {"name": ["Too long"], "email": ["Taken"]} yields "Taken". A text that
        // trimmedOrNil turns down doesn't end the search; the next field is tried.
        for (const auto& [field, value] : errors->items()) {
            if (value.is_array() && !value.empty() && value.front().is_string()) {
                if (auto first = trimmedOrNil(value.front().get_ref<const std::string&>())) return first;
            } else if (value.is_array() && !value.empty()) {
                // A list that does not begin with a text yields nothing.
            } else if (value.is_string()) {
                if (auto text = trimmedOrNil(value.get_ref<const std::string&>())) return text;
            }
        }
    }
    // Reached only when "errors" gave no text, so a field's specific message wins over the general
    // one.
    if (const json* message = jsonMember(parsed, "message"); message && message->is_string()) {
        return trimmedOrNil(message->get_ref<const std::string&>());
    }
    return std::nullopt;
}

SpaceUsage KestrumClient::spaceUsage(std::stop_token stop) const {
    const json reply = request("user/space-usage", "GET", std::nullopt, std::move(stop));
    SpaceUsage usage;
    // A missing "used" counts as 0, whereas a missing "available" stays empty, so callers can tell
    // unknown from none left.
    usage.used = jsonInteger(jsonMember(reply, "used")).value_or(0);
    usage.available = jsonInteger(jsonMember(reply, "available"));
    return usage;
}

Folder KestrumClient::createFolder(const std::string& name, std::optional<std::int64_t> parentID,
                                   std::stop_token stop) const {
    json body{{"name", name}, {"parent_id", parentID ? json(*parentID) : json(nullptr)}};
    const json reply = request("folders", "POST", body, std::move(stop));
    // The new folder is either the reply itself or an object under one of these keys, the first
    // match winning. `record` points into `reply`, which must therefore outlive it.
    const json* record = &reply;
    for (const char* key : {"folder", "fileEntry", "data"}) {
        if (const json* inner = jsonMember(reply, key); inner && inner->is_object()) {
            record = inner;
            break;
        }
    }
    const auto id = jsonInteger(jsonMember(*record, "id"));
    if (!id) throw KestrumError::invalidResponse("new folder");
    const json* replyName = jsonMember(*record, "name");
    Folder folder;
    folder.id = *id;
    // The service's name for the folder wins over the requested one, which serves only when the
    // reply has no text there.
    folder.name = replyName && replyName->is_string() ? replyName->get<std::string>() : name;
    folder.parentID = parentID;
    folder.path = name;
    return folder;
}

std::optional<UploadBackend> KestrumClient::fetchUploadBackend(std::stop_token stop) const {
    try {
        // Errors derived from std::exception become none, so callers can't tell an unreachable
        // page from one without backends; readUploadBackend() keeps the two apart.
        return readUploadBackend(std::move(stop));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<UploadBackend> KestrumClient::readUploadBackend(std::stop_token stop) const {
    checkServerAddress(baseURL);
    HttpRequest request(servicePageURL(baseURL, "drive"), "GET");
    request.setInactivityTimeout(drivePageTimeout);
    const HttpResponse response = session->send(request, std::move(stop));
    // validate() is not used here: a page that answers with another status means no backend, not
    // an error.
    if (response.status != 200) return std::nullopt;
    const std::string& page = response.body;
    static constexpr std::string_view marker = "window.bootstrapData = ";
    const auto start = page.find(marker);
    if (start == std::string::npos) return std::nullopt;
    const auto from = start + marker.size();
    // The search starts behind the marker, so the closing tags of earlier scripts are not matched.
    const auto end = page.find("</script>", from);
    if (end == std::string::npos) return std::nullopt;
    std::string data = trimmedOrNil(std::string_view(page).substr(from, end - from)).value_or("");
    // The block is a script assignment: in `{"a":1};` the semicolon would make the JSON parse
    // fail.
    if (!data.empty() && data.back() == ';') data.pop_back();
    const json parsed = json::parse(data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const json* types = jsonMember(parsed, "uploading_types");
    const json* kestrum = types ? jsonMember(*types, "kestrum") : nullptr;
    const json* backends = kestrum ? jsonMember(*kestrum, "backends") : nullptr;
    if (!backends || !backends->is_array() || backends->empty()) return std::nullopt;
    // A single entry that is not an object rejects the whole list, whichever one would have been
    // picked.
    for (const auto& entry : *backends) {
        if (!entry.is_object()) return std::nullopt;
    }
    // The generator is not safe to share between threads, so each thread has its own, seeded once
    // on first use.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Both bounds are inclusive: three backends give 0 to 2. The empty list was turned away above;
    // for it, size() - 1 would wrap around.
    std::uniform_int_distribution<std::size_t> pick(0, backends->size() - 1);
    const json& chosen = (*backends)[pick(random)];
    const json* id = jsonMember(chosen, "id");
    if (!id || !id->is_string()) return std::nullopt;
    const json* driver = jsonMember(chosen, "driver");
    const json* direct = jsonMember(chosen, "direct_upload");
    UploadBackend backend;
    backend.id = id->get<std::string>();
    backend.driver = driver && driver->is_string() ? driver->get<std::string>() : "";
    // Direct upload needs an explicit true; a missing or non-boolean value counts as false.
    backend.directUpload = direct && direct->is_boolean() && direct->get<bool>();
    return backend;
}

}  // namespace kestrum
