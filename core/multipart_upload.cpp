// The multipart route of Uploader.
//
// Steps: create the upload at the service -> open the file (its size must still be
// the recorded one) -> for each batch of up to 10 part numbers: sign them, then PUT
// the parts, at most 3 at once, each under a storage-limiter slot and streamed from
// the file -> complete with every part's ETag -> create the entry. Once the upload
// exists, any failure (cancellation included) asks the service to abort it before
// the error is passed on. Signing and part PUTs never overlap.
#include <algorithm>
#include <map>
#include <set>

#include "base/numbers.h"
#include "base/task_group.h"
#include "core/kestrum_error.h"
#include "core/multipart_plan.h"
#include "core/part_progress.h"
#include "core/server_address.h"
#include "core/uploader.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds partTimeout{300};

using PartResult = std::pair<std::int64_t, std::string>;  // number, ETag

// The signed URLs of a batch, by part number. The reply must hold exactly the part
// numbers asked for, each once; anything else is an unexpected response.
std::map<std::int64_t, std::string> signedURLs(const json& reply, std::int64_t first, std::int64_t last) {
    std::map<std::int64_t, std::string> urls;
    std::size_t usable = 0;
    if (const json* list = jsonMember(reply, "urls"); list && list->is_array()) {
        for (const json& entry : *list) {
            const auto number = jsonInteger(jsonMember(entry, "partNumber"));
            const json* url = jsonMember(entry, "url");
            if (!number || !url || !url->is_string() || !isTransferURL(url->get_ref<const std::string&>())) continue;
            ++usable;
            urls.emplace(*number, url->get<std::string>());
        }
    }
    const auto asked = static_cast<std::size_t>(last - first + 1);
    const bool exact = usable == asked && urls.size() == asked && urls.begin()->first == first &&
                       urls.rbegin()->first == last;
    if (!exact) throw KestrumError::invalidResponse("part URLs");
    return urls;
}

}  // namespace

void Uploader::uploadMultipart(const UploadItem& item, std::optional<std::int64_t> parentID,
                               const Progress& progress, std::stop_token stop) const {
    const json created = client_.request("s3/multipart/create", "POST", payload(item, parentID), stop);
    const json* uploadID = jsonMember(created, "uploadId");
    const json* keyValue = jsonMember(created, "key");
    if (!uploadID || !uploadID->is_string() || !keyValue || !keyValue->is_string()) {
        throw KestrumError::invalidResponse("multipart create");
    }
    const std::string key = keyValue->get<std::string>();
    const json base{{"key", key}, {"uploadId", *uploadID}, {"uploadType", "kestrum"}, {"backendId", backend_.id}};

    try {
        const MultipartPlan plan = MultipartPlan::forSize(item.size);
        PartProgress partProgress(progress);
        std::map<std::int64_t, std::string> etags;
        const auto file = ReadOnlyFile::openWithSize(item.fileURL, item.size);

        for (std::int64_t first = 1; first <= plan.partCount; first += MultipartPlan::signingBatch) {
            const std::int64_t last = std::min(first + MultipartPlan::signingBatch - 1, plan.partCount);
            json numbers = json::array();
            for (std::int64_t n = first; n <= last; ++n) numbers.push_back(n);
            json signRequest = base;
            signRequest["partNumbers"] = std::move(numbers);
            const auto urls = signedURLs(client_.request("s3/multipart/batch-sign-part-urls", "POST", signRequest, stop),
                                         first, last);

            TaskGroup<PartResult> parts(MultipartPlan::partsInFlight, stop);
            auto startPart = [&](std::int64_t number, const std::string& url) {
                HttpRequest request(url, "PUT");
                request.setInactivityTimeout(partTimeout);
                request.setBodyFollowsRedirects(true);
                request.setBody(FileRange{file, plan.offset(number), plan.length(number, item.size)});
                parts.spawn([this, number, request = std::move(request), &partProgress](std::stop_token partStop) {
                    HttpResponse response;
                    {
                        LimiterSlot slot(*storageLimiter_);
                        response = putToStorage(
                            request, *client_.session,
                            [&partProgress, number](std::int64_t sent) { partProgress.update(number, sent); },
                            partStop, *clock_);
                    }
                    auto etag = response.header("ETag");
                    if (!etag) throw KestrumError::invalidResponse("missing ETag for part " + std::to_string(number));
                    return PartResult{number, std::move(*etag)};
                });
            };
            try {
                auto next = urls.begin();
                std::size_t running = 0;
                while (next != urls.end() || running > 0) {
                    if (next != urls.end() && running < MultipartPlan::partsInFlight) {
                        startPart(next->first, next->second);
                        ++next;
                        ++running;
                        continue;
                    }
                    auto done = parts.next();
                    --running;
                    etags[done->first] = std::move(done->second);
                }
            } catch (...) {
                // The first error wins; the other parts are stopped and awaited.
                parts.cancelAll();
                for (;;) {
                    try {
                        if (!parts.next()) break;
                    } catch (...) {
                    }
                }
                throw;
            }
        }

        json completion = base;
        completion["parts"] = json::array();
        for (const auto& [number, etag] : etags) completion["parts"].push_back({{"ETag", etag}, {"PartNumber", number}});
        client_.request("s3/multipart/complete", "POST", completion, stop);
        createEntry(item, parentID, key, stop);
    } catch (...) {
        // Made even when the upload was cancelled, so with a stop token of its own;
        // whatever it answers, the original error is the one that counts.
        try {
            client_.request("s3/multipart/abort", "POST", base, {});
        } catch (...) {
        }
        throw;
    }
}

}  // namespace kestrum
