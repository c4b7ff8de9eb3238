#include "core/upload_item.h"

#include <cctype>

#include "base/utf8.h"
#include "platform/files/file_types.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

UploadItem UploadItem::forFile(const std::filesystem::path& path, std::optional<std::string> name) {
    // Opened, not only looked at: what cannot be read fails here, with its reason,
    // rather than at the service with a size it cannot use.
    const std::int64_t size = ReadOnlyFile::open(path)->size();
    // A file name is bytes; what is shown and sent is text.
    return UploadItem{Uuid::make(), path, utf8Repaired(name ? *name : path.filename().string()), size, std::nullopt};
}

std::string UploadItem::fileExtension() const {
    // The last path component's text after its last dot; a leading dot alone
    // (".profile") names no extension.
    const std::string component = std::filesystem::path(name).filename().string();
    const auto dot = component.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0) extension = component.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension.empty() ? "bin" : extension;
}

std::string UploadItem::mimeType() const { return std::string(mimeTypeForExtension(fileExtension())); }

}  // namespace kestrum
