#pragma once

#include <cstdint>

#include "core/conversion_settings.h"
#include "platform/image/image_source.h"

namespace kestrum {

// The most memory one photo conversion holds, in bytes, from what the decoders
// and encoders were measured to hold on worst-case pictures (random noise, which
// leaves the encoders nothing to share; bench/image_memory.sh):
//
// - every conversion: the pipeline's own state, and libvips' line buffers, which
//   grow with the width of the picture;
// - decoders that hold the whole picture (HEIF, WebP, GIF, JPEG XL) while it is
//   read; JPEG, PNG and TIFF are read a band of rows at a time;
// - a picture stored turned or mirrored, held whole by libvips while it is turned;
// - encoders that hold the whole picture (libwebp, libheif with x265 or aom), with
//   their planes, analysis and coded data, once the decoder has handed the picture
//   over and gone; JPEG, PNG and TIFF are written as the rows come.
class ImageMemoryNeed {
public:
    struct Conversion {
        ImageFileFormat source = ImageFileFormat::other;
        std::int64_t sourceWidth = 0;
        std::int64_t sourceHeight = 0;
        int sourceBands = 3;
        int sourceSampleBytes = 1;
        bool alpha = false;
        bool turned = false;
        // The written picture.
        std::int64_t width = 0;
        std::int64_t height = 0;
        ImageFormat target = ImageFormat::jpeg;
    };

    // What reading the picture holds: the pipeline, its line buffers, a decoder
    // that holds the whole picture, and the turning.
    static std::int64_t decoding(const Conversion& conversion);
    // What an encoder that holds the whole picture takes at its peak, its copy of
    // the picture included; 0 for JPEG, PNG and TIFF.
    static std::int64_t encoding(const Conversion& conversion);
    // The most the conversion holds at once: the decoder hands the picture over to
    // such an encoder and goes before the encoder starts.
    static std::int64_t total(const Conversion& conversion);

    ImageMemoryNeed() = delete;
};

}  // namespace kestrum
