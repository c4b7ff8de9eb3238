#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/folder.h"
#include "core/space_usage.h"
#include "core/upload_backend.h"
#include "platform/http/http_client.h"

namespace kestrum {

// The service's JSON API: one request builder below "api/v1", one status check,
// and the calls the rest of the engine needs. A plain value; nothing is checked
// when it is made.
struct KestrumClient {
    std::string baseURL;  // scheme, host and port
    std::string apiKey;   // API key or access token, already trimmed
    std::shared_ptr<HttpClient> session;

    // The reply as a JSON object (an array comes wrapped under "data"; an empty
    // reply is an empty object). Throws HttpError for transport failures,
    // CancelledError when stopped, ServerAddressError for an address that would send the
    // credential in clear text, KestrumError for failing statuses and replies of
    // another shape.
    nlohmann::json request(std::string_view path, std::string_view method,
                           const std::optional<nlohmann::json>& body = std::nullopt,
                           std::stop_token stop = {}) const;

    SpaceUsage spaceUsage(std::stop_token stop = {}) const;
    // The user's folders ("drive/workspace-folders") in tree order with their
    // display paths (Folder::tree).
    std::vector<Folder> listFolders(std::stop_token stop = {}) const;
    // The folders a listing reply describes, in its order, each path its name. The
    // list is the reply itself when it is an array of objects whose first has an
    // "id", else the first such non-empty list under "data", "folders", "entries"
    // or "items", searched in that order up to four keys deep; none found: empty.
    static std::vector<Folder> decodeFolders(const nlohmann::json& reply);

    Folder createFolder(const std::string& name, std::optional<std::int64_t> parentID,
                        std::stop_token stop = {}) const;
    // Reads the storage backends that the drive page declares; none on any failure.
    std::optional<UploadBackend> fetchUploadBackend(std::stop_token stop = {}) const;
    // The same, but a page that cannot be reached throws its error (HttpError,
    // ServerAddressError); none means the page answered without a usable backend.
    std::optional<UploadBackend> readUploadBackend(std::stop_token stop = {}) const;

    // "<baseURL>/api/v1/<path>".
    std::string apiURL(std::string_view path) const;

    // Throws the KestrumError that a non-2xx status stands for.
    static void validate(const HttpResponse& response);
    static std::optional<std::string> errorMessage(std::string_view data);
    // Parses a reply as a JSON object or array; none for anything else.
    static std::optional<nlohmann::json> parseReply(std::string_view data);
};

// The process's shared HTTP session for the service and its storage.
std::shared_ptr<HttpClient> sharedHttpSession();

}  // namespace kestrum
