// Upload progress over a slow uplink, on each route through the real HTTP layer:
// what the routes report must follow what the service has received, not what was
// handed to the socket, which holds far more than a link carries in a moment.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/uploader.h"
#include "platform/http/curl_http_client.h"
#include "support/dev_service.h"
#include "support/shaped_link.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::DevService;
using testing::TempDir;

// Twelve seconds of the shaped link; several times what a socket takes ahead of it.
constexpr std::int64_t kFileSize = 3'000'000;
constexpr std::int64_t kMostAhead = 256 * 1024;
// The link carries about 5 KB between two looks at the service's count.
constexpr auto kPollEvery = std::chrono::milliseconds(20);

struct RouteCase {
    const char* name;
    UploadRoute route;
    std::vector<std::string> serviceArgs;
    // The process holds many files open, so its sockets are numbered above 1023,
    // past what select() can be told of.
    bool manyFilesOpen = false;
};

// Descriptors up to 1100 taken (close-on-exec, so no child inherits them) while it
// lives; `unavailable` when the process may not open that many.
class ManyFilesOpen {
public:
    ManyFilesOpen() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 2048) {
            unavailable_ = "this process may not open 2048 files";
            return;
        }
        if (limit.rlim_cur < 2048) {
            limit.rlim_cur = 2048;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        while (null >= 0 && (taken_.empty() || taken_.back() < 1100)) {
            const int fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
        if (null >= 0) ::close(null);
        if (taken_.empty() || taken_.back() < 1100) unavailable_ = "could not open 1100 files";
    }
    ~ManyFilesOpen() {
        for (const int fd : taken_) ::close(fd);
    }
    ManyFilesOpen(const ManyFilesOpen&) = delete;
    ManyFilesOpen& operator=(const ManyFilesOpen&) = delete;

    const std::optional<std::string>& unavailable() const { return unavailable_; }

private:
    std::vector<int> taken_;
    std::optional<std::string> unavailable_;
};

void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgressOnASlowLink : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ProgressOnASlowLink, NeverRunsAheadOfWhatTheServiceReceived) {
    if (!testing::onShapedLink()) return;
    std::optional<ManyFilesOpen> manyFiles;
    if (GetParam().manyFilesOpen) {
        manyFiles.emplace();
        if (manyFiles->unavailable()) GTEST_SKIP() << *manyFiles->unavailable();
    }
    DevService service(GetParam().serviceArgs);
    TempDir dir;
    testing::writeFile(dir / "photo.jpg", std::string(static_cast<std::size_t>(kFileSize), 'k'));
    const UploadItem item{Uuid::make(), dir / "photo.jpg", "photo.jpg", kFileSize, std::nullopt};
    const KestrumClient client{service.url(), service.accounts().apiKey, std::make_shared<CurlHttpClient>()};
    const Uploader uploader(client, client.fetchUploadBackend().value_or(UploadBackend{}));

    std::mutex lock;
    std::vector<std::int64_t> reports;
    std::atomic<std::int64_t> latest{0};
    std::atomic<bool> done{false};
    std::string failure;
    std::thread upload([&] {
        try {
            uploader.upload(GetParam().route, item, std::nullopt, [&](std::int64_t sent) {
                std::lock_guard guard(lock);
                reports.push_back(sent);
                latest = sent;
            });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    // Each value is read before the service is asked (on its control socket, off the
    // link), so the service's count can only be the larger for it: a value still too
    // far ahead is a fault.
    std::int64_t worstAhead = 0;
    std::int64_t worstReported = 0;
    std::int64_t worstReceived = 0;
    while (!done) {
        const std::int64_t reported = latest;
        const std::int64_t received = service.receivedBytes();
        if (reported - received > worstAhead) {
            worstAhead = reported - received;
            worstReported = reported;
            worstReceived = received;
        }
        std::this_thread::sleep_for(kPollEvery);
    }
    upload.join();
    ASSERT_EQ(failure, "");

    EXPECT_LE(worstAhead, kMostAhead) << "reported " << worstReported << " bytes when the service had "
                                      << worstReceived;
    std::lock_guard guard(lock);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << "progress went back";
    // The form-data body holds the fields as well; the board caps the count at the size.
    EXPECT_GE(reports.back(), kFileSize) << "the bar never filled";
    const auto between = std::count_if(reports.begin(), reports.end(),
                                       [](std::int64_t sent) { return sent > 0 && sent < kFileSize; });
    EXPECT_GE(between, 10) << "progress did not move while the link carried the file";
}

INSTANTIATE_TEST_SUITE_P(Routes, ProgressOnASlowLink,
                         ::testing::Values(RouteCase{"presigned", UploadRoute::presigned, {}},
                                           RouteCase{"multipart", UploadRoute::multipart, {}},
                                           RouteCase{"formData", UploadRoute::formData, {"--backend", "form-data"}},
                                           RouteCase{"presignedWithManyFilesOpen", UploadRoute::presigned, {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrum
