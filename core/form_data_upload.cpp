// The form-data route of Uploader: the body is assembled in a private temporary
// file, then streamed to the service's "file-entries" in one POST. No limiter slot,
// no retry.
#include <algorithm>
#include <array>
#include <memory>

#include "core/server_address.h"
#include "core/uploader.h"
#include "platform/files/private_temp_file.h"
#include "platform/files/read_only_file.h"
#include "platform/http/http_error.h"
#include "platform/system/uuid.h"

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

// Exactly the recorded size: a file that changed since it was recorded or shrinks
// while it is copied fails, and a growing file cannot fill the temporary folder.
// Stops between blocks.
void copyFile(const UploadItem& item, PrivateTempFile& body, const std::stop_token& stop) {
    const auto file = ReadOnlyFile::openWithSize(item.fileURL, item.size);
    auto buffer = std::make_unique<char[]>(copyBlock);
    for (std::int64_t done = 0; done < item.size;) {
        if (stop.stop_requested()) throw transferCancelled();
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(copyBlock, item.size - done));
        const std::size_t got = file->readAt(buffer.get(), want, done);
        if (got < want) throw FileError::changedWhileUploading(item.fileURL, item.size, file->currentSize());
        body.write(std::string_view(buffer.get(), got));
        done += static_cast<std::int64_t>(got);
    }
}

}  // namespace

void Uploader::uploadFormData(const UploadItem& item, std::optional<std::int64_t> parentID,
                              const Progress& progress, std::stop_token stop) const {
    checkServerAddress(client_.baseURL);
    const std::string boundary = "Kestrum-" + Uuid::make().text();
    PrivateTempFile body(boundary + ".body");

    const std::string mime = formSafe(item.mimeType());
    const std::array<std::pair<const char*, std::string>, 6> fields{{
        {"clientMime", mime},
        {"clientExtension", formSafe(item.fileExtension())},
        {"uploadType", "kestrum"},
        {"backendId", formSafe(backend_.id)},
        {"parentId", parentID ? std::to_string(*parentID) : ""},
        {"relativePath", ""},
    }};
    for (const auto& [name, value] : fields) {
        body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                   "\r\n");
    }
    body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
               formSafe(item.name) + "\"\r\nContent-Type: " + mime + "\r\n\r\n");
    copyFile(item, body, stop);
    body.write("\r\n--" + boundary + "--\r\n");
    body.finish();

    auto file = ReadOnlyFile::open(body.path());
    HttpRequest request(client_.apiURL("file-entries"), "POST");
    request.setInactivityTimeout(formDataTimeout);
    request.setHeader("Authorization", "Bearer " + client_.apiKey);
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setBody(FileRange{file, 0, file->size()});
    const HttpResponse response = client_.session->send(request, std::move(stop), progress);
    KestrumClient::validate(response);
}

}  // namespace kestrum
