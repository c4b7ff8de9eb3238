#include <gtest/gtest.h>

#include "core/server_address.h"
#include "core/upload_backend.h"
#include "core/upload_item.h"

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

TEST(UploadBackend, RouteChoice) {
    EXPECT_TRUE((UploadBackend{"a", "s3", true}.usesStorageRoutes()));
    EXPECT_FALSE((UploadBackend{"a", "S3", true}.usesStorageRoutes()));
    EXPECT_FALSE((UploadBackend{"a", "s3", false}.usesStorageRoutes()));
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
}

}  // namespace
}  // namespace kestrum
