/*
 * Runs the dev service as a node child process and talks HTTP to it through libcurl. The
 * constructor spawns it, reads its address from the first line of output, then asks the control
 * interface for the accounts, the storage settings and the control socket that later calls use.
 * Requests all end in perform: api adds a bearer token, storageRequest has the request signed, and
 * control calls go to paths under /__control. The pipe to the child's standard input also ends it:
 * stop closes that first and turns to signals only if the child stays.
 */
#include "support/dev_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>

extern char** environ;

namespace kestrum::testing {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);
// Applies twice in stop, after closing the input and after SIGTERM, so stopping a stuck service
// takes about 20 seconds before SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(10);

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space ends here, since substr would throw for npos. Otherwise "
    // text/html\r\n" runs from 1 to 9 and gives the 9 characters between.
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits for the child up to `limit`; true when it was reaped.
bool reapWithin(pid_t pid, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // An error other than an interruption, such as ECHILD, means there is no child left to
        // wait for and counts as reaped.
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // libcurl takes a return value other than the number of bytes offered as a failure and aborts
    // the transfer.
    return size * count;
}

// libcurl hands over one complete header line at a time, without a terminating null. Names are
// stored in lower case, which is why Response::header wants them so; when a name repeats, the last
// value stays. The blank line that ends the headers has no colon and is ignored.
size_t appendHeader(char* data, size_t size, size_t count, void* target) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();  // a new response (after 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return size * count;
}

}  // namespace

std::optional<std::string> DevService::Response::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

nlohmann::json DevService::Response::json() const {
    // Throws when the body is not valid JSON, an empty body included.
    return nlohmann::json::parse(body);
}

// When a constructor throws, the destructor does not run, so each failure after the spawn has to
// close the pipes and end the child here.
DevService::DevService(std::vector<std::string> extraArgs) {
    const std::filesystem::path root = KESTRUM_SOURCE_DIR;
    const auto script = root / "tools" / "dev-service" / "server.js";
    if (!std::filesystem::exists(root / "tools" / "dev-service" / "node_modules")) {
        throw std::runtime_error("tools/dev-service/node_modules is missing: run scripts/setup.sh");
    }

    int in[2];
    int out[2];
    // Close-on-exec matters for the write end above all: a copy of it in any child process would
    // hold the service's input open after stop has closed it.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> args{"node", script.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers lead into args, which must not change from here until the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in this process, so a read gives end of file once the service is
    // gone.
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        pid_ = -1;
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(spawned));
    }

    // The first line of its output is the address.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The line may arrive in pieces, so reads are joined until a newline turns up. What follows
    // the newline in the same read is dropped.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{stdoutFd_, POLLIN, 0};
        // With no time left poll is skipped and ready is 0, which leads to the timeout message
        // below. A positive ready with a read of 0 bytes is end of file: the service has exited.
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        char buffer[256];
        const ssize_t n = ready > 0 ? ::read(stdoutFd_, buffer, sizeof buffer) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop();
            throw std::runtime_error(ready == 0 ? "the dev service did not print its address in time"
                                                : "the dev service exited before printing its address");
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    url_ = trim(line.substr(0, line.find('\n')));

    try {
        // Needs url_ from above. controlSocket_ is still empty, so this first call connects to the
        // address in the URL; later control calls use the socket named in the answer. A missing
        // field throws and ends in the handler below.
        const auto info = control("GET", "/info");
        const auto& a = info.at("accounts");
        accounts_ = Accounts{a.at("email"),        a.at("password"),     a.at("twoFactorEmail"),
                             a.at("twoFactorCode"), a.at("recoveryCode"), a.at("apiKey")};
        const auto& s = info.at("storage");
        // The two keys are joined as "id:secret", the form in which perform passes them to libcurl
        // as user and password.
        storage_ = Storage{s.at("endpoint"), s.at("bucket"), s.at("region"),
                           s.at("accessKeyId").get<std::string>() + ":" + s.at("secretAccessKey").get<std::string>()};
        controlSocket_ = info.at("controlSocket");
    } catch (...) {
        stop();
        throw;
    }
}

DevService::~DevService() {
    stop();
}

// Goes from mild to forceful: end of input, SIGTERM, SIGKILL. The last wait has no limit because
// SIGKILL cannot be caught or ignored. A second call returns at once, as pid_ is -1 by then.
void DevService::stop() {
    if (pid_ <= 0) return;
    closeFd(stdinFd_);  // the service ends when its stdin closes
    if (!reapWithin(pid_, kStopGrace)) {
        ::kill(pid_, SIGTERM);
        if (!reapWithin(pid_, kStopGrace)) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Closed only after the child is gone, so that what it prints while shutting down does not
    // meet a broken pipe.
    closeFd(stdoutFd_);
    pid_ = -1;
}

DevService::Response DevService::request(const std::string& method, const std::string& url,
                                         const std::vector<std::string>& headers, const std::string& body) {
    return perform(method, url, headers, body, nullptr);
}

DevService::Response DevService::storageRequest(const std::string& method, const std::string& key,
                                                const std::string& body, std::vector<std::string> headers) const {
    // S3 wants the payload hash header, which libcurl's signer does not add.
    headers.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    // The bucket goes into the path, not the host name. The key is put in as it stands, so a
    // caller has to escape characters that a URL does not allow.
    return perform(method, storage_.endpoint + "/" + storage_.bucket + "/" + key, headers, body, &storage_);
}

// Sends one request and collects the answer. A transfer that fails is reported in response.error,
// not thrown, and an HTTP error status is an ordinary answer; callers check for both. With a
// signer the request is signed for S3, and with a socket name it goes over that abstract Unix
// socket.
DevService::Response DevService::perform(const std::string& method, const std::string& url,
                                         const std::vector<std::string>& headers, const std::string& body,
                                         const Storage* signer, const std::string& abstractSocket) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Response response;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    CURL* h = curl.get();

    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
        hasContentType = hasContentType || lowerCase(header).rfind("content-type:", 0) == 0;
    }
    // libcurl would add a form content type to a body, and Expect: 100-continue. Its
    // signer would sign these empty entries too, as headers that are never sent.
    if (!signer) {
        // A name with nothing after its colon tells libcurl to leave out the header it would add
        // itself.
        if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
        list = curl_slist_append(list, "Expect:");
    }
    // libcurl does not copy the list, so it has to live until the transfer is done.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Replaces only the connection: host and path still come from the URL.
    if (!abstractSocket.empty()) curl_easy_setopt(h, CURLOPT_ABSTRACT_UNIX_SOCKET, abstractSocket.c_str());
    // Keeps libcurl from using signals for timeouts, which do not go well with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The star means no proxy for any host, so proxy variables in the environment cannot divert
    // these requests.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 300L);  // only so that a broken test cannot hang
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    std::string sigv4;
    if (signer) {
        // For region eu-west-1 this gives "aws:amz:eu-west-1:s3".
        sigv4 = "aws:amz:" + signer->region + ":s3";
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, signer->userPassword.c_str());
    }
    if (method == "HEAD") {
        // HEAD set as a custom request would only change the word sent, and libcurl would still
        // wait for a body.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POSTFIELDS makes libcurl send a body, so a GET without one skips it. Other methods set
        // it even when empty and so announce a length of 0.
        if (method != "GET" || !body.empty()) {
            // The data is not copied, so body must outlive the transfer. The explicit size lets it
            // contain null bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // The body may already hold what arrived before the failure.
        response.error = curl_easy_strerror(code);
        return response;
    }
    // libcurl writes through a pointer to long here, so status has to be a long.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// A null body sends no content at all, while an empty object sends "{}". Without a credential the
// account's API key is used. The path has no leading slash, unlike those of the control calls.
DevService::Response DevService::api(const std::string& method, const std::string& path, const nlohmann::json& body,
                                     const std::optional<std::string>& credential) const {
    std::vector<std::string> headers{"Authorization: Bearer " + credential.value_or(accounts_.apiKey),
                                     "Accept: application/json"};
    std::string text;
    if (!body.is_null()) {
        headers.push_back("Content-Type: application/json");
        text = body.dump();
    }
    return request(method, url_ + "/api/v1/" + path, headers, text);
}

DevService::Response DevService::controlRequest(const std::string& method, const std::string& pathAndQuery,
                                                const std::string& body) const {
    return perform(method, url_ + "/__control" + pathAndQuery, {}, body, nullptr, controlSocket_);
}

// Throws unless the status is 2xx, with libcurl's error text if there is one, else the status and
// body. The answer must be JSON even when the caller ignores it, as clearFaults and configure do.
nlohmann::json DevService::control(const std::string& method, const std::string& path,
                                   const nlohmann::json& body) const {
    const auto response = controlRequest(method, path, body.is_null() ? std::string() : body.dump());
    if (response.status < 200 || response.status > 299) {
        throw std::runtime_error("control " + method + " " + path + " failed: " +
                                 (response.error.empty() ? std::to_string(response.status) + " " + response.body
                                                         : response.error));
    }
    return response.json();
}

int DevService::addFault(const nlohmann::json& rule) const {
    return control("POST", "/faults", rule).at("id").get<int>();
}

void DevService::clearFaults() const {
    control("DELETE", "/faults");
}

void DevService::configure(const nlohmann::json& settings) const {
    control("POST", "/config", settings);
}

nlohmann::json DevService::objects() const {
    return control("GET", "/objects").at("objects");
}

// Uses controlRequest directly because the answer is raw bytes, not JSON, and because a 404 means
// no such object, not a failure.
std::optional<std::string> DevService::objectBytes(const std::string& key) const {
    // Escaping keeps the key a single query value: "a/b c" becomes "a%2Fb%20c". The result belongs
    // to libcurl and is freed with curl_free once copied.
    char* escaped = curl_easy_escape(nullptr, key.c_str(), static_cast<int>(key.size()));
    const std::string query(escaped ? escaped : "");
    curl_free(escaped);
    const auto response = controlRequest("GET", "/object?key=" + query);
    if (response.status == 404) return std::nullopt;
    if (response.status != 200) throw std::runtime_error("reading object " + key + " failed: " + response.error);
    return response.body;
}

nlohmann::json DevService::entries() const {
    return control("GET", "/entries").at("entries");
}

nlohmann::json DevService::folders() const {
    return control("GET", "/folders").at("folders");
}

nlohmann::json DevService::uploads() const {
    // Returns the whole answer, where entries and folders pick out one member.
    return control("GET", "/uploads");
}

nlohmann::json DevService::requests(const std::string& server, long since) const {
    std::string path = "/requests?since=" + std::to_string(since);
    // Without a server name the filter is left out. With since 5 and "api" the path is
    // "/requests?since=5&server=api".
    if (!server.empty()) path += "&server=" + server;
    return control("GET", path).at("requests");
}

std::int64_t DevService::receivedBytes(long since) const {
    // Read as 64 bits, so totals of 2 GiB and more fit.
    return control("GET", "/received?since=" + std::to_string(since)).at("bytes").get<std::int64_t>();
}

}  // namespace kestrum::testing
