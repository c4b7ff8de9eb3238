// The form-data route of Uploader: the body is assembled in a private temporary
// file, then streamed to the service's "file-entries" in one POST. No limiter slot,
// no retry.
#include <array>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "core/server_address.h"
#include "core/uploader.h"
#include "platform/private_temp_file.h"
#include "platform/read_only_file.h"
#include "platform/uuid.h"

namespace kestrum {

namespace {

constexpr std::chrono::seconds formDataTimeout{600};
constexpr std::size_t copyBlock = 4 * 1024 * 1024;

// Control characters (CR and LF above all) would end a part's header lines and
// could start a field of their own: they become "_". A double quotation mark would
// end the quoted file name: it becomes an apostrophe.
std::string formSafe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '_';
        else if (c == '"') c = '\'';
    }
    return safe;
}

void copyFile(const std::filesystem::path& source, PrivateTempFile& body) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError::cannotOpen(source, errno);
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    auto buffer = std::make_unique<char[]>(copyBlock);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), copyBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError::cannotRead(source, errno);
        }
        if (got == 0) break;
        body.write(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    }
}

}  // namespace

void Uploader::uploadFormData(const UploadItem& item, std::optional<std::int64_t> parentID,
                              const Progress& progress, std::stop_token stop) const {
    checkServerAddress(client.baseURL);
    const std::string boundary = "Kestrum-" + Uuid::make().text();
    PrivateTempFile body(boundary + ".body");

    const std::string mime = formSafe(item.mimeType());
    const std::array<std::pair<const char*, std::string>, 6> fields{{
        {"clientMime", mime},
        {"clientExtension", formSafe(item.fileExtension())},
        {"uploadType", "kestrum"},
        {"backendId", formSafe(backend.id)},
        {"parentId", parentID ? std::to_string(*parentID) : ""},
        {"relativePath", ""},
    }};
    for (const auto& [name, value] : fields) {
        body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                   "\r\n");
    }
    body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
               formSafe(item.name) + "\"\r\nContent-Type: " + mime + "\r\n\r\n");
    copyFile(item.fileURL, body);
    body.write("\r\n--" + boundary + "--\r\n");
    body.finish();

    auto file = ReadOnlyFile::open(body.path());
    HttpRequest request(client.apiURL("file-entries"), "POST");
    request.setInactivityTimeout(formDataTimeout);
    request.setHeader("Authorization", "Bearer " + client.apiKey);
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setBody(FileRange{file, 0, file->size()});
    const HttpResponse response = client.session->send(request, std::move(stop), progress);
    KestrumClient::validate(response);
}

}  // namespace kestrum
