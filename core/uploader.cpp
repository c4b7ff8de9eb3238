/*
 * Sends one file to the service by the route that fits its backend and size. The presigned route
 * has three steps in fixed order: ask the service for a URL and key, PUT the bytes to storage,
 * then register the stored object with the service under that key. putToStorage() throws on
 * failure, so no entry is created for contents that did not arrive.
 */
#include "core/uploader.h"

#include "base/numbers.h"
#include "base/text.h"
#include "core/kestrum_error.h"
#include "core/rising_count.h"
#include "core/server_address.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds storagePutTimeout{300};

// "url" as a transfer address and "key" as a text, or the presign error.
std::pair<std::string, std::string> presignedTarget(const json& reply) {
    const json* url = jsonMember(reply, "url");
    const json* key = jsonMember(reply, "key");
    // The type tests come before get_ref, which would otherwise throw nlohmann's own error instead
    // of the presign one.
    if (!url || !url->is_string() || !key || !key->is_string() || !isTransferURL(url->get_ref<const std::string&>())) {
        throw KestrumError::invalidResponse("presign");
    }
    return {url->get<std::string>(), key->get<std::string>()};
}

}  // namespace

// Empty segments are skipped: "a/b/" gives "b". A key of slashes alone has no segment and is
// returned whole.
std::string fileName(std::string_view storageKey) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= storageKey.size()) {
        const auto slash = storageKey.find('/', start);
        const auto end = slash == std::string_view::npos ? storageKey.size() : slash;
        if (end > start) last = storageKey.substr(start, end - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return last.empty() ? std::string(storageKey) : std::string(last);
}

void Uploader::upload(const UploadItem& item, std::optional<std::int64_t> parentID, const Progress& progress,
                      std::stop_token stop) const {
    upload(routeFor(backend_, item.size), item, parentID, progress, std::move(stop));
}

void Uploader::upload(UploadRoute route, const UploadItem& item, std::optional<std::int64_t> parentID,
                      const Progress& progress, std::stop_token stop) const {
    // Within one upload the count never goes back, whatever starts again on the way.
    RisingCount rising(progress);
    // forward refers to a local of this call, so a route must not keep it after returning.
    const Progress forward = [&rising](std::int64_t sent) { rising(sent); };
    switch (route) {
        case UploadRoute::presigned: return uploadPresigned(item, parentID, forward, std::move(stop));
        case UploadRoute::multipart: return uploadMultipart(item, parentID, forward, std::move(stop));
        case UploadRoute::formData: return uploadFormData(item, parentID, forward, std::move(stop));
    }
}

// Sent both for the presign request and for the new entry, so the two describe the file alike.
json Uploader::payload(const UploadItem& item, std::optional<std::int64_t> parentID) const {
    return json{
        {"clientName", item.name},
        {"clientMime", item.mimeType()},
        {"clientSize", item.size},
        {"clientExtension", item.fileExtension()},
        {"uploadType", "kestrum"},
        {"backendId", backend_.id},
        {"parentId", parentID ? json(*parentID) : json("")},
        {"relativePath", ""},
    };
}

void Uploader::createEntry(const UploadItem& item, std::optional<std::int64_t> parentID, const std::string& key,
                           std::stop_token stop) const {
    json body = payload(item, parentID);
    // The service gets the last segment of the key here, not the user's file name, which payload()
    // already carries as clientName.
    body["filename"] = fileName(key);
    client_.request("s3/entries", "POST", body, std::move(stop));
}

void Uploader::uploadPresigned(const UploadItem& item, std::optional<std::int64_t> parentID,
                               const Progress& progress, std::stop_token stop) const {
    const json reply = client_.request("s3/simple/presign", "POST", payload(item, parentID), stop);
    const auto [url, key] = presignedTarget(reply);

    HttpRequest request(url, "PUT");
    request.setInactivityTimeout(storagePutTimeout);
    request.setBodyFollowsRedirects(true);
    request.setHeader("Content-Type", item.mimeType());
    // An acl that is missing, not a string or blank sends no header.
    if (const json* acl = jsonMember(reply, "acl"); acl && acl->is_string()) {
        if (auto value = trimmedOrNil(acl->get_ref<const std::string&>())) {
            // A value that could end the header and start another is refused.
            if (!isSafeHeaderValue(*value)) throw KestrumError::invalidResponse("presign");
            request.setHeader("x-amz-acl", *value);
        }
    }
    // Opened before the PUT so that a file that changed since it was recorded fails
    // clearly instead of storing a truncated or padded object.
    auto file = ReadOnlyFile::openWithSize(item.fileURL, item.size);
    // The whole file from offset 0; putToStorage() sends this same request on each attempt.
    request.setBody(FileRange{file, 0, item.size});
    {
        // The slot spans the retries and the waits between them; the inner block ends it before
        // createEntry(), which sends no file contents.
        LimiterSlot slot(*storageLimiter_);
        putToStorage(request, *client_.session, progress, stop, *clock_);
    }
    createEntry(item, parentID, key, std::move(stop));
}

}  // namespace kestrum
