#include "platform/http/curl_http_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include "platform/http/acknowledged_upload.h"
#include "platform/http/http_error.h"
#include "platform/http/idle_watch.h"

namespace kestrum {

namespace {

constexpr std::size_t maxIdleHandles = 16;
constexpr long uploadBufferSize = 512 * 1024;
// Replies this engine reads are JSON and XML error documents; anything past this is
// not a reply it can use.
constexpr std::size_t maxResponseBody = 64 * 1024 * 1024;
// How often the count of bytes taken is looked at while the socket drains, when
// nothing else wakes the transfer: often enough for a progress bar that moves.
constexpr int drainPollMilliseconds = 100;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://host:port" of a URL, lower case; enough to pick a pooled pair that
// already holds a connection there.
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const auto end = url.find_first_of("/?#", scheme + 3);
    std::string origin = url.substr(0, end);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

HttpError errorFor(CURLcode code, long timeoutSeconds) {
    const std::string detail = curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {HttpErrorCode::timedOut, "The request timed out: nothing moved for " +
                                                 std::to_string(timeoutSeconds) + " seconds."};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {HttpErrorCode::cannotFindHost, "Couldn't find the server (" + detail + ")."};
        case CURLE_COULDNT_CONNECT:
            return {HttpErrorCode::cannotConnect, "Couldn't connect to the server (" + detail + ")."};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return {HttpErrorCode::connectionLost, "The network connection was lost (" + detail + ")."};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return {HttpErrorCode::secureConnectionFailed,
                    "A secure connection to the server couldn't be made (" + detail + ")."};
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {HttpErrorCode::badURL, "The address is not valid (" + detail + ")."};
        case CURLE_TOO_MANY_REDIRECTS:
            return {HttpErrorCode::tooManyRedirects, "The server redirected too many times."};
        default:
            return {HttpErrorCode::other, "The request failed (" + detail + ")."};
    }
}

}  // namespace

struct CurlHttpClient::Share {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() {
        handle = curl_share_init();
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
            static_cast<Share*>(self)->locks[data].lock();
        });
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
            static_cast<Share*>(self)->locks[data].unlock();
        });
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() { curl_share_cleanup(handle); }
};

struct CurlHttpClient::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string origin;
    // The connections' sockets that libcurl opened through these handles and has
    // not closed, each with when it was opened (libcurl calls openSocket and
    // closeSocket for them, also for a connection kept from an earlier transfer).
    std::vector<std::pair<curl_socket_t, std::uint64_t>> sockets;
    std::uint64_t opened = 0;

    Handles() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Handles() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

namespace {

// What the callbacks of one transfer share with it.
struct Transfer {
    const HttpRequest* request = nullptr;
    const UploadProgress* progress = nullptr;
    std::stop_token stop;
    std::int64_t readOffset = 0;
    // Sockets the handles had opened before this transfer began.
    std::uint64_t socketsBefore = 0;
    AcknowledgedUpload acknowledged;
    std::int64_t reported = -1;
    HttpResponse response;
    std::exception_ptr failure;  // from a callback; wins over curl's own code
    bool bodyTooLarge = false;
    // Requests sent in this transfer, and whether the latest one got an answer.
    int requestsSent = 0;
    bool answered = false;
    bool resendRefused = false;
    // libcurl's own low-speed check averages over several seconds, which is not
    // "nothing moved for N seconds".
    IdleWatch idleWatch{std::chrono::seconds(60), std::chrono::steady_clock::now()};
    bool idleTooLong = false;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    const HttpBody& body = transfer.request->body();
    try {
        if (const auto* bytes = std::get_if<std::string>(&body)) {
            const auto left = static_cast<std::size_t>(std::max<std::int64_t>(
                0, static_cast<std::int64_t>(bytes->size()) - transfer.readOffset));
            const std::size_t n = std::min(room, left);
            std::memcpy(buffer, bytes->data() + transfer.readOffset, n);
            transfer.readOffset += static_cast<std::int64_t>(n);
            return n;
        }
        if (const auto* range = std::get_if<FileRange>(&body)) {
            const std::int64_t left = range->length - transfer.readOffset;
            if (left <= 0) return 0;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), left));
            const std::int64_t at = range->offset + transfer.readOffset;
            const std::size_t got = range->file->readAt(buffer, want, at);
            if (got < want) {
                // The file got shorter while it was being sent: never send a padded
                // or truncated object.
                throw FileError::changedWhileUploading(range->file->path(), range->file->size(),
                                                       range->file->currentSize());
            }
            transfer.readOffset += static_cast<std::int64_t>(got);
            return got;
        }
        return 0;
    } catch (...) {
        transfer.failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

int seekBody(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > transfer.request->bodyLength()) return CURL_SEEKFUNC_FAIL;
    transfer.readOffset = offset;
    return CURL_SEEKFUNC_OK;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer.response.body.size() + n > maxResponseBody) {
        transfer.bodyTooLarge = true;
        return 0;
    }
    transfer.response.body.append(data, n);
    return n;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or a 100 Continue): only the last one counts.
        transfer.response.headers.clear();
        transfer.answered = true;
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) return 1;
    if (transfer.idleWatch.idle(downloaded, uploaded, std::chrono::steady_clock::now())) {
        transfer.idleTooLong = true;
        return 1;
    }
    return 0;
}

// libcurl opens every connection's socket here (close-on-exec, so that no child
// program keeps it) and reports each one it closes: whatever its number, the
// transfer knows its socket.
curl_socket_t openSocket(void* handles, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        auto& own = *static_cast<CurlHttpClient::Handles*>(handles);
        own.sockets.emplace_back(socket, ++own.opened);
    }
    return socket;
}

int closeSocket(void* handles, curl_socket_t socket) {
    std::erase_if(static_cast<CurlHttpClient::Handles*>(handles)->sockets,
                  [&](const auto& open) { return open.first == socket; });
    return ::close(socket);
}

// The socket the transfer sends on, or -1 when it cannot be told: the latest one
// opened since `since` (a connection made for this transfer, or for the redirect it
// followed), else the only one open (a connection kept from an earlier transfer).
int transferSocket(const CurlHttpClient::Handles& handles, std::uint64_t since) {
    const auto latest = std::max_element(handles.sockets.begin(), handles.sockets.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (latest == handles.sockets.end()) return -1;
    if (latest->second > since || handles.sockets.size() == 1) return latest->first;
    return -1;
}

// Hands the count to the caller's callback when it changed; a callback that throws
// ends the transfer with its error.
void report(Transfer& transfer, std::int64_t count) {
    if (count == transfer.reported || !transfer.progress || !*transfer.progress) return;
    transfer.reported = count;
    try {
        (*transfer.progress)(count);
    } catch (...) {
        transfer.failure = std::current_exception();
    }
}

// Progress counts what the server has taken, not what was handed to the socket: a
// socket holds far more than a slow link carries in a moment (hundreds of KB, and
// a whole photo on many uplinks). True while bytes wait in the socket, which then
// drains without waking the transfer.
bool noteUpload(Transfer& transfer, const CurlHttpClient::Handles& handles) {
    if (transfer.request->bodyLength() <= 0) return false;
    curl_off_t written = 0;
    curl_easy_getinfo(handles.easy, CURLINFO_SIZE_UPLOAD_T, &written);
    const int socket = transferSocket(handles, transfer.socketsBefore);
    const auto held = socket >= 0 ? unacknowledgedBytes(socket) : std::nullopt;
    report(transfer, transfer.acknowledged.update(written, held));
    return held.value_or(0) > 0;
}

// Called before each request goes out on a connection. When a reused connection
// dies before any reply byte, libcurl sends the request again on a new one, body
// rewound; but the server may have acted on the first (an entry stored, an upload
// completed), so only a GET or HEAD may go again. Anything else fails as a lost
// connection and its caller decides: the storage PUTs count it as one of their
// attempts, other calls fail. A request after an answer is a followed redirect.
int beforeRequest(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string& method = transfer.request->method();
    if (transfer.requestsSent > 0 && !transfer.answered && method != "GET" && method != "HEAD") {
        transfer.resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (transfer.requestsSent > 0) transfer.acknowledged.restart();
    ++transfer.requestsSent;
    transfer.answered = false;
    return CURL_PREREQFUNC_OK;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    }
};

}  // namespace

CurlHttpClient::CurlHttpClient() {
    initialiseCurlOnce();
    share_ = std::make_unique<Share>();
}

CurlHttpClient::~CurlHttpClient() { idle_.clear(); }

std::shared_ptr<HttpClient> CurlHttpClient::shared() {
    // Leaked on purpose: transfers may still run on other threads while static
    // objects are destroyed at exit.
    static auto* client = new std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>());
    return *client;
}

std::unique_ptr<CurlHttpClient::Handles> CurlHttpClient::take(const std::string& origin) const {
    {
        std::lock_guard lock(mutex_);
        auto match = std::find_if(idle_.begin(), idle_.end(), [&](const auto& h) { return h->origin == origin; });
        if (match != idle_.end()) {
            auto handles = std::move(*match);
            idle_.erase(match);
            return handles;
        }
    }
    auto handles = std::make_unique<Handles>();
    if (handles->multi == nullptr || handles->easy == nullptr) {
        throw HttpError(HttpErrorCode::other, "The request failed (out of memory).");
    }
    handles->origin = origin;
    return handles;
}

void CurlHttpClient::giveBack(std::unique_ptr<Handles> handles) const {
    std::unique_ptr<Handles> evicted;
    std::lock_guard lock(mutex_);
    idle_.push_front(std::move(handles));
    if (idle_.size() > maxIdleHandles) {
        evicted = std::move(idle_.back());
        idle_.pop_back();
    }
}

HttpResponse CurlHttpClient::send(const HttpRequest& request, std::stop_token stop,
                                  const UploadProgress& progress) const {
    if (stop.stop_requested()) throw transferCancelled();
    const std::string origin = originOf(request.url());
    auto handles = take(origin);
    CURL* easy = handles->easy;
    CURLM* multi = handles->multi;

    Transfer transfer;
    transfer.request = &request;
    transfer.progress = &progress;
    transfer.stop = stop;
    transfer.socketsBefore = handles->opened;
    transfer.idleWatch = IdleWatch(request.inactivityTimeout(), std::chrono::steady_clock::now());

    const long timeout = static_cast<long>(request.inactivityTimeout().count());
    std::array<char, CURL_ERROR_SIZE> errorText{};
    HeaderList headers;
    for (const auto& [name, value] : request.headers()) headers.add(name + ": " + value);
    // No 100-continue round trip before each body.
    headers.add("Expect:");

    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to plain http.
    const bool secure = originOf(request.url()).starts_with("https://");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // libcurl keeps a custom Authorization header only while a redirect stays on the
    // same scheme, host and port, so the credential never follows to another host.
    // A body (a password, a form) would follow anywhere: see bodyFollowsRedirects.
    const bool hasBody = !std::holds_alternative<std::monostate>(request.body());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, !hasBody || request.bodyFollowsRedirects() ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText.data());
    // Inactivity, never a cap on the whole transfer: see onProgress.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, beforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    // A proxy's answer to CONNECT is not the server's answer to the request.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, handles.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, handles.get());

    if (hasBody) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLength()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
        if (request.method() != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method().c_str());
    } else if (request.method() == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method() == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (request.method() != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method().c_str());
    }

    CURLcode result = CURLE_OK;
    bool cancelled = false;
    curl_multi_add_handle(multi, easy);
    {
        // Wakes the poll below at once when the caller asks to stop.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                }
                break;
            }
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            const bool draining = noteUpload(transfer, *handles);
            if (transfer.failure) break;
            curl_multi_poll(multi, nullptr, 0, draining ? drainPollMilliseconds : 1000, nullptr);
        }
    }
    // Removing a transfer that has not finished closes its connection.
    curl_multi_remove_handle(multi, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t written = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &written);
    curl_easy_reset(easy);
    giveBack(std::move(handles));

    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (cancelled || (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested())) throw transferCancelled();
    if (transfer.idleTooLong) throw errorFor(CURLE_OPERATION_TIMEDOUT, timeout);
    if (transfer.resendRefused) {
        throw HttpError(HttpErrorCode::connectionLost,
                        "The network connection was lost before the server answered; the request was not sent again.");
    }
    if (transfer.bodyTooLarge) throw HttpError(HttpErrorCode::other, "The server's reply was too large.");
    if (result == CURLE_UNSUPPORTED_PROTOCOL && secure) {
        // The address itself was https, so a redirect pointed somewhere else.
        throw HttpError(HttpErrorCode::badURL, "The server redirected to an address that is not secure.");
    }
    if (result != CURLE_OK) throw errorFor(result, timeout);
    if (request.bodyLength() > 0) {
        report(transfer, transfer.acknowledged.complete(written));
        if (transfer.failure) std::rethrow_exception(transfer.failure);
    }
    transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace kestrum
