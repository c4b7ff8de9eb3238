#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrum::testing {

// The local Kestrum-compatible service (tools/dev-service) as a child process:
// started in the constructor, which waits for its address; stopped (stdin
// closed, then SIGTERM, then SIGKILL) and reaped in the destructor. Its
// control API reads back what arrived and what was stored, and injects faults
// (tools/dev-service/README.md lists the routes and fault actions); it is asked
// on the service's control socket, so its calls never take a slowed loopback's
// bandwidth from the transfers a test measures.
class DevService {
public:
    struct Accounts {
        std::string email;
        std::string password;
        std::string twoFactorEmail;
        std::string twoFactorCode;
        std::string recoveryCode;
        std::string apiKey;
    };

    struct Response {
        long status = 0;                            // 0 when the transfer failed
        std::string error;                          // the transport error, empty on success
        std::string body;
        std::map<std::string, std::string> headers;  // names in lower case

        std::optional<std::string> header(const std::string& lowerCaseName) const;
        nlohmann::json json() const;  // the body parsed; throws when it is not JSON
    };

    // extraArgs go to the service's command line, e.g. {"--backend", "form-data"}.
    explicit DevService(std::vector<std::string> extraArgs = {});
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT", no trailing slash
    const Accounts& accounts() const { return accounts_; }
    pid_t pid() const { return pid_; }

    // One HTTP request with libcurl's easy API; redirects are not followed and no
    // header is added but Host and Content-Length.
    static Response request(const std::string& method, const std::string& url,
                            const std::vector<std::string>& headers = {}, const std::string& body = {});

    // A request to the storage endpoint for an object key (URL-encoded, "a%20b"), signed
    // in the Authorization header with the storage's keys (as rclone or the AWS CLI sign).
    Response storageRequest(const std::string& method, const std::string& key, const std::string& body = {},
                            std::vector<std::string> headers = {}) const;

    // A call below api/v1 with a JSON body (none when null) and a bearer credential
    // (the demo API key unless one is given).
    Response api(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                 const std::optional<std::string>& credential = std::nullopt) const;

    // The control API; throws std::runtime_error on an answer other than 2xx.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) const;
    int addFault(const nlohmann::json& rule) const;
    void clearFaults() const;
    void configure(const nlohmann::json& settings) const;
    nlohmann::json objects() const;  // [{key, size, etag, contentType, sha256}]
    std::optional<std::string> objectBytes(const std::string& key) const;
    nlohmann::json entries() const;
    nlohmann::json folders() const;
    nlohmann::json uploads() const;  // {uploads: [...], openInStorage: [uploadId...]}
    nlohmann::json requests(const std::string& server = {}, long since = 0) const;
    // The body bytes that have arrived so far in the clients' requests logged after
    // `since`, finished or not (the service's own calls to storage left out).
    std::int64_t receivedBytes(long since = 0) const;

private:
    struct Storage {
        std::string endpoint;
        std::string bucket;
        std::string region;
        std::string userPassword;  // access key id ":" secret
    };

    // abstractSocket: connect there (a name without its leading NUL) instead of to the URL's host.
    static Response perform(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body, const Storage* signer, const std::string& abstractSocket = {});
    Response controlRequest(const std::string& method, const std::string& pathAndQuery,
                            const std::string& body = {}) const;
    void stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string url_;
    std::string controlSocket_;  // empty until /info named it
    Accounts accounts_;
    Storage storage_;
};

}  // namespace kestrum::testing
