#include <sys/stat.h>
#include <tuple>

#include <gtest/gtest.h>

#include "core/server_address.h"
#include "core/upload_backend.h"
#include "core/upload_item.h"
#include "core/upload_route.h"
#include "platform/files/read_only_file.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

UploadItem itemNamed(std::string name, std::filesystem::path file = "/tmp/x") {
    return UploadItem{Uuid::make(), std::move(file), std::move(name), 10, std::nullopt};
}

TEST(UploadItem, ExtensionAndMimeTypeComeFromTheName) {
    struct Case {
        const char* name;
        const char* extension;
        const char* mime;
    };
    const Case cases[] = {
        {"IMG_0001.HEIC", "heic", "image/heic"},
        {"README", "bin", "application/octet-stream"},
        {"backup.tar.gz", "gz", "application/gzip"},
        {"photo.jpg", "jpg", "image/jpeg"},
        {"notes.", "bin", "application/octet-stream"},
        {".profile", "bin", "application/octet-stream"},
        {"clip.unknownext", "unknownext", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto item = itemNamed(c.name, "/tmp/work/upload.tmp");
        EXPECT_EQ(item.fileExtension(), c.extension) << c.name;
        EXPECT_EQ(item.mimeType(), c.mime) << c.name;
    }
}

TEST(UploadItem, EqualityCoversEveryField) {
    auto a = itemNamed("a.jpg");
    auto b = a;
    EXPECT_EQ(a, b);
    b.sourceURL = "/home/user/a.jpg";
    EXPECT_NE(a, b);
}

TEST(UploadBackend, JsonNeedsEveryKeyWithItsType) {
    EXPECT_EQ(UploadBackend::decode(R"({"id":"b1","driver":"s3","directUpload":true})"),
              (UploadBackend{"b1", "s3", true}));
    EXPECT_FALSE(UploadBackend::decode(R"({"id":"b1","driver":"s3","directUpload":1})"));
    EXPECT_FALSE(UploadBackend::decode(R"({"id":"b1","driver":"s3"})"));
    EXPECT_FALSE(UploadBackend::decode(R"({"id":7,"driver":"s3","directUpload":true})"));
    UploadBackend backend{"x", "local", false};
    EXPECT_EQ(UploadBackend::decode(backend.encode()), backend);
}

TEST(UploadRoute, ChosenByBackendAndSize) {
    struct Case {
        UploadBackend backend;
        std::int64_t size;
        UploadRoute route;
    };
    const Case cases[] = {
        {{"a", "s3", true}, 0, UploadRoute::presigned},
        {{"a", "s3", true}, 104'857'599, UploadRoute::presigned},
        {{"a", "s3", true}, 104'857'600, UploadRoute::multipart},
        {{"a", "s3", true}, 900'000'000'000, UploadRoute::multipart},
        {{"a", "S3", true}, 10, UploadRoute::formData},
        {{"a", "s3", false}, 104'857'600, UploadRoute::formData},
        {{"a", "local", false}, 10, UploadRoute::formData},
        {{"", "", false}, 0, UploadRoute::formData},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routeFor(c.backend, c.size), c.route) << c.backend.driver << " " << c.size;
    }
    for (const auto route : {UploadRoute::presigned, UploadRoute::multipart, UploadRoute::formData}) {
        EXPECT_EQ(uploadRouteNamed(routeName(route)), route);
    }
    EXPECT_EQ(routeName(UploadRoute::formData), "form-data");
    EXPECT_FALSE(uploadRouteNamed("Presigned"));
}

// Whatever cannot be read fails when the item is made, never at the service.
TEST(UploadItem, MadeFromAPathAsTheFileIsNow) {
    testing::TempDir dir;
    testing::writeFile(dir / "Photo.JPG", "12345");
    std::filesystem::create_symlink(dir / "Photo.JPG", dir / "link.heic");
    std::filesystem::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    std::filesystem::create_directory(dir / "folder.jpg");
    ASSERT_EQ(mkfifo((dir / "pipe.mov").c_str(), 0600), 0);

    const auto item = UploadItem::forFile(dir / "Photo.JPG");
    EXPECT_EQ(item.fileURL, dir / "Photo.JPG");
    EXPECT_EQ(item.name, "Photo.JPG");
    EXPECT_EQ(item.size, 5);
    EXPECT_EQ(item.mimeType(), "image/jpeg");
    EXPECT_FALSE(item.sourceURL);
    EXPECT_NE(UploadItem::forFile(dir / "Photo.JPG").id, item.id);

    const auto linked = UploadItem::forFile(dir / "link.heic");
    EXPECT_EQ(linked.size, 5) << "the link's target is measured";
    EXPECT_EQ(linked.fileExtension(), "heic") << "the name is the link's own";
    EXPECT_EQ(UploadItem::forFile(dir / "Photo.JPG", "Holiday.png").mimeType(), "image/png");

    // A file name is bytes; the name shown and sent is text, where file managers
    // show U+FFFD. The path still names the file exactly.
    testing::writeFile(dir / "caf\xE9-\xFF.jpg", "bytes");
    const auto latin1 = UploadItem::forFile(dir / "caf\xE9-\xFF.jpg");
    EXPECT_EQ(latin1.name, "caf\uFFFD-\uFFFD.jpg");
    EXPECT_EQ(latin1.fileURL, dir / "caf\xE9-\xFF.jpg");
    EXPECT_EQ(UploadItem::forFile(dir / "Photo.JPG", "\xC0\xAF.png").name, "\uFFFD\uFFFD.png");

    const std::pair<const char*, std::string> failures[] = {
        {"missing.jpg", "Couldn't open \u201Cmissing.jpg\u201D: No such file or directory."},
        {"dangling.jpg", "Couldn't open \u201Cdangling.jpg\u201D: No such file or directory."},
        {"folder.jpg", "Couldn't open \u201Cfolder.jpg\u201D: it is not a regular file."},
        {"pipe.mov", "Couldn't open \u201Cpipe.mov\u201D: it is not a regular file."},
    };
    for (const auto& [name, message] : failures) {
        EXPECT_EQ(testing::thrownBy<FileError>([&] { UploadItem::forFile(dir / name); }).description(), message);
    }
}

TEST(ServerUrl, Normalization) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"   ", std::nullopt},
        {"https://", std::nullopt},
        {"drive.example.com/some/path?q=1#top", "https://drive.example.com"},
        {"  http://127.0.0.1:8080/api/v1 \n", "http://127.0.0.1:8080"},
        {"https://user:secret@example.com:8443/x", "https://example.com:8443"},
        {"example.com", "https://example.com"},
        {"https://[::1]:9000/", "https://[::1]:9000"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedServerURL(c.input), c.expected) << c.input;
    // Pasted addresses bring Unicode white space along.
    EXPECT_EQ(normalizedServerURL("\u00A0drive.example.com\u2028"), "https://drive.example.com");
}

TEST(ServerUrl, PagesBelowTheServerAddress) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://drive.example.com", "forgot-password", "https://drive.example.com/forgot-password"},
        {"https://drive.example.com/", "account-settings/api-keys",
         "https://drive.example.com/account-settings/api-keys"},
        {"http://127.0.0.1:8080//", "/register", "http://127.0.0.1:8080/register"},
        {"https://example.com/kestrum", "api/v1/user/space-usage", "https://example.com/kestrum/api/v1/user/space-usage"},
    };
    for (const auto& [server, path, expected] : cases) EXPECT_EQ(servicePageURL(server, path), expected) << server;
}

}  // namespace
}  // namespace kestrum
