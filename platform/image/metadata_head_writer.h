#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/image_metadata.h"
#include "platform/image/pixel_rows.h"

namespace kestrum {

// Passes an encoded JPEG or PNG on to `out` as it is written, with `metadata` in
// place of its own, byte for byte as ImageMetadata::writtenInto makes it. Only the
// part before the pixel data is held and rewritten (a JPEG up to its first scan,
// a PNG up to its first IDAT chunk); the pixel data passes as it comes.
class MetadataHeadWriter {
public:
    MetadataHeadWriter(const ImageMetadata& metadata, ByteSink out);

    // Throws ImageError (cannotWrite) when the head cannot be rewritten, and what
    // `out` throws.
    void write(std::span<const std::uint8_t> bytes);
    // The end of the encoded file; one that ended before its pixel data is rewritten
    // whole.
    void finish();

private:
    enum class Kind { unknown, jpeg, png };

    // Where the pixel data starts, once the held bytes show it; 0 until then.
    std::size_t headEnd() const;
    void rewriteHead(std::size_t end);

    const ImageMetadata& metadata_;
    ByteSink out_;
    Kind kind_ = Kind::unknown;
    std::vector<std::uint8_t> head_;
    bool passing_ = false;
};

}  // namespace kestrum
