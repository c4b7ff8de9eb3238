#include "conversion/image_memory_need.h"

#include <string>

#include <gtest/gtest.h>

#include "core/conversion_limits.h"

namespace kestrum {
namespace {

ImageMemoryNeed::Conversion picture(ImageFileFormat source, std::int64_t width, std::int64_t height, ImageFormat target) {
    ImageMemoryNeed::Conversion conversion;
    conversion.source = source;
    conversion.sourceWidth = conversion.width = width;
    conversion.sourceHeight = conversion.height = height;
    conversion.target = target;
    return conversion;
}

ImageMemoryNeed::Conversion withAlpha(ImageMemoryNeed::Conversion conversion) {
    conversion.alpha = true;
    conversion.sourceBands = 4;
    return conversion;
}

ImageMemoryNeed::Conversion deep(ImageMemoryNeed::Conversion conversion) {
    conversion.sourceSampleBytes = 2;
    return conversion;
}

ImageMemoryNeed::Conversion turned(ImageMemoryNeed::Conversion conversion) {
    conversion.turned = true;
    return conversion;
}

// Which conversions may run at all: each must fit in the budget on its own.
TEST(ImageMemoryNeed, WhatFitsInTheBudgetAlone) {
    struct Case {
        std::string what;
        ImageMemoryNeed::Conversion conversion;
        bool fits;
    };
    const Case cases[] = {
        // Written as the rows come: the largest pictures allowed, even turned.
        {"200 MP PNG to JPEG", picture(ImageFileFormat::png, 14142, 14142, ImageFormat::jpeg), true},
        {"200 MP with alpha, turned, to PNG",
         turned(withAlpha(picture(ImageFileFormat::png, 14142, 14142, ImageFormat::png))), true},
        {"200 MP at 16384 wide to TIFF", picture(ImageFileFormat::tiff, 16384, 12207, ImageFormat::tiff), true},
        {"200 MP 1000000 wide to PNG", picture(ImageFileFormat::png, 1000000, 200, ImageFormat::png), false},
        // HEIF is decoded whole, 16-bit beyond 8 bits.
        {"100 MP HEIC to JPEG", picture(ImageFileFormat::heic, 11547, 8660, ImageFormat::jpeg), true},
        {"100 MP 10-bit HEIC to JPEG", deep(picture(ImageFileFormat::heic, 11547, 8660, ImageFormat::jpeg)), false},
        {"200 MP HEIC to JPEG", picture(ImageFileFormat::heic, 14142, 14142, ImageFormat::jpeg), false},
        {"48 MP phone HEIC re-encoded at full size", picture(ImageFileFormat::heic, 8064, 6048, ImageFormat::heic), true},
        // libwebp, x265 and aom hold the whole picture.
        {"100 MP to WebP", picture(ImageFileFormat::jpeg, 10000, 10000, ImageFormat::webp), true},
        {"200 MP to WebP", picture(ImageFileFormat::jpeg, 16383, 12207, ImageFormat::webp), false},
        {"100 MP with alpha to WebP", withAlpha(picture(ImageFileFormat::png, 10000, 10000, ImageFormat::webp)), false},
        {"50 MP with alpha to WebP", withAlpha(picture(ImageFileFormat::png, 8160, 6120, ImageFormat::webp)), true},
        {"60 MP to HEIC", picture(ImageFileFormat::jpeg, 9000, 6700, ImageFormat::heic), true},
        {"80 MP to HEIC", picture(ImageFileFormat::jpeg, 10328, 7760, ImageFormat::heic), false},
        {"60 MP to AVIF", picture(ImageFileFormat::jpeg, 9000, 6700, ImageFormat::avif), true},
        {"80 MP to AVIF", picture(ImageFileFormat::jpeg, 10328, 7760, ImageFormat::avif), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageMemoryNeed::total(c.conversion) <= imageMemoryBudgetBytes, c.fits) << c.what;
    }
}

// Ordinary photos still convert four at a time, as many as the image limiter allows.
TEST(ImageMemoryNeed, FourOrdinaryPhotosFitSideBySide) {
    for (ImageFormat target : {ImageFormat::jpeg, ImageFormat::png, ImageFormat::tiff, ImageFormat::webp,
                               ImageFormat::heic, ImageFormat::avif}) {
        // A 24-megapixel camera photo brought to the high level's 4096 pixels.
        ImageMemoryNeed::Conversion conversion = picture(ImageFileFormat::jpeg, 6000, 4000, target);
        conversion.width = 4096;
        conversion.height = 2731;
        EXPECT_LE(4 * ImageMemoryNeed::total(conversion), imageMemoryBudgetBytes) << static_cast<int>(target);
    }
    // A 12-megapixel phone photo at full size, turned.
    const auto phone = turned(picture(ImageFileFormat::heic, 4032, 3024, ImageFormat::heic));
    EXPECT_LE(4 * ImageMemoryNeed::total(phone), imageMemoryBudgetBytes);
}

}  // namespace
}  // namespace kestrum
