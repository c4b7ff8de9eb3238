#pragma once

#include <optional>
#include <string_view>

namespace kestrum {

enum class FileKind { image, movie, other };

// What the engine knows of a file from its extension. A compiled-in table, so the
// answer never depends on the machine's MIME database.
struct FileType {
    std::string_view extension;       // lower case, no dot
    std::string_view mimeType;
    FileKind kind;
    std::string_view typeIdentifier;  // reverse-DNS type name, such as "public.jpeg"
};

// Lookup by extension, in any letter case, without the dot; none when unknown.
std::optional<FileType> fileTypeForExtension(std::string_view extension);

// "application/octet-stream" for an unknown extension.
std::string_view mimeTypeForExtension(std::string_view extension);
FileKind kindForExtension(std::string_view extension);

}  // namespace kestrum
