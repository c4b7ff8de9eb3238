/*
 * Gives each conversion an output folder of its own, named with a fresh UUID, which OutputFolder
 * deletes with its contents unless it is marked as kept.
 */
#include "conversion/converter_output.h"

#include <system_error>

#include "platform/system/uuid.h"

namespace kestrum {

std::filesystem::path makeOutputDirectory(const std::filesystem::path& base) {
    const auto folder = base / ("converted-" + Uuid::make().text());
    std::filesystem::create_directories(folder);
    return folder;
}

OutputFolder::OutputFolder(const std::filesystem::path& base) : path_(makeOutputDirectory(base)) {}

OutputFolder::~OutputFolder() {
    if (kept_) return;
    // Takes the error instead of letting remove_all throw, which would end the program from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::int64_t fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // An unreadable file thus looks the same as an empty one.
    if (error) return 0;
    return static_cast<std::int64_t>(size);
}

}  // namespace kestrum
