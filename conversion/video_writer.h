#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrum {

// What a road read back from the file it wrote.
struct WrittenVideo {
    bool hasVideo = false;
    int width = 0;  // coded size
    int height = 0;
    double duration = 0;  // seconds
};

// A road's own calls for carrying out a plan that writes a file.
struct VideoWriter {
    // Writes the converted video to `output`.
    std::function<void(const std::filesystem::path& output)> write;
    // Reads a written file back; none when it cannot be read.
    std::function<std::optional<WrittenVideo>(const std::filesystem::path& file)> readBack;
    // Throws the road's own "Video conversion failed: " error with `detail`.
    std::function<void(const std::string& detail)> fail;
};

}  // namespace kestrum
