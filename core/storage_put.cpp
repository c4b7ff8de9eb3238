// The storage PUT shared by the presigned and multipart routes.
#include <chrono>

#include "base/utf8.h"
#include "core/kestrum_error.h"
#include "core/uploader.h"
#include "platform/http/http_error.h"

namespace kestrum {

namespace {

// Counts the first try too, so there are at most two retries.
constexpr int maxAttempts = 3;

// What one attempt's outcome means for the next step.
enum class AttemptVerdict { succeeded, retryAfterTransportError, retryAfterServerError, failed };

// Transport errors and statuses from 500 up are retried while attempts remain; any other status
// outside 200 to 299 fails at once. A 503 on attempts 0 and 1 leads to a retry, on attempt 2 (2 +
// 1 is not below 3) to failure.
AttemptVerdict classify(int attempt, const HttpError* transportError, long status) {
    const bool attemptsLeft = attempt + 1 < maxAttempts;
    if (transportError) {
        return attemptsLeft ? AttemptVerdict::retryAfterTransportError : AttemptVerdict::failed;
    }
    if (status >= 200 && status <= 299) return AttemptVerdict::succeeded;
    if (status >= 500 && attemptsLeft) return AttemptVerdict::retryAfterServerError;
    return AttemptVerdict::failed;
}

// A sleep cut short by the stop token ends the whole transfer with an exception instead of
// starting the next attempt.
void waitBeforeRetry(int attempt, Clock& clock, const std::stop_token& stop) {
    // 2 s after the first attempt, 4 s after the second.
    if (!clock.sleepFor(std::chrono::seconds(attempt * 2 + 2), stop)) throw transferCancelled();
}

}  // namespace

// Takes the text between the first Message tag and the closing tag after it by plain search, not
// XML parsing, so entities stay as written. A body that is not UTF-8 or lacks either tag gives
// none.
std::optional<std::string> storageErrorMessage(std::string_view body) {
    if (!isValidUTF8(body)) return std::nullopt;
    static constexpr std::string_view open = "<Message>";
    static constexpr std::string_view close = "</Message>";
    const auto start = body.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = body.find(close, start + open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(start + open.size(), end - start - open.size()));
}

HttpResponse Uploader::putToStorage(const HttpRequest& request, const HttpClient& session, const Progress& progress,
                                    std::stop_token stop, Clock& clock) {
    for (int attempt = 0;; ++attempt) {
        HttpResponse response;
        try {
            response = session.send(request, stop, progress);
        } catch (const HttpError& error) {
            if (classify(attempt, &error, 0) == AttemptVerdict::failed) throw;
            // The abandoned attempt's bytes no longer count.
            if (progress) progress(0);
            waitBeforeRetry(attempt, clock, stop);
            continue;
        }
        // A status below 100 is no HTTP answer, so it is neither retried nor reported as a storage
        // status.
        if (response.status < 100) throw KestrumError::invalidResponse("storage");
        switch (classify(attempt, nullptr, response.status)) {
            case AttemptVerdict::succeeded:
                return response;
            case AttemptVerdict::retryAfterServerError:
                waitBeforeRetry(attempt, clock, stop);
                continue;
            default:
                throw KestrumError::storage(response.status, storageErrorMessage(response.body));
        }
    }
}

}  // namespace kestrum
