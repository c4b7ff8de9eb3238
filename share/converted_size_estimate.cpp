/*
 * Estimates the total size in bytes of a set of items after conversion. estimateConvertedSize()
 * sorts them by kind: a few photos are really converted and their ratio is applied to all photos,
 * videos are worked out from duration and bit rates, and other files count as they are. An item
 * that cannot be converted or inspected counts at its original size. Sums stop at the largest
 * value instead of wrapping.
 */
#include "share/converted_size_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/numbers.h"
#include "conversion/ffmpeg_converter.h"
#include "conversion/image_converter.h"
#include "conversion/video_container.h"
#include "conversion/video_plan.h"
#include "conversion/video_source.h"
#include "platform/files/file_types.h"

namespace kestrum {

namespace {

// Signed overflow is undefined in C++, so the builtin detects it and the sum is held at the
// maximum. This suits sizes, which are not negative; an underflow would give the maximum too.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
    return sum;
}

// Never larger than the source's short side.
std::int64_t targetShortSide(const VideoOptions& options, std::int64_t sourceShortSide) {
    // Asking for 720 from a 1080 source gives 720; asking for 1080 from a 720 source, or for
    // nothing, keeps the source's side.
    const auto asked = options.targetShortSide();
    return asked && *asked < sourceShortSide ? *asked : sourceShortSide;
}

std::int64_t sizeFromRates(const UploadItem& item, double seconds, std::int64_t video, std::int64_t audio) {
    return videoSizeFromRates(seconds, video, audio).value_or(item.size);
}

}  // namespace

PhotoSampleConverter enginePhotoSampleConverter() {
    return [](const UploadItem& item, const ImageOptions& options, const std::filesystem::path& base) {
        // The callback receives only the image options, so a sample is converted with its location
        // kept even when the settings remove it.
        return ImageConverter::convertSync(item, options, /*removeLocation=*/false, base);
    };
}

std::vector<UploadItem> evenlySpacedSamples(const std::vector<UploadItem>& items, int count) {
    const auto n = static_cast<std::int64_t>(items.size());
    if (count >= n) return items;
    if (count <= 0) return {};
    std::vector<UploadItem> samples;
    // With two or more samples the first and last items are included: 4 of 10 gives 3 gaps and the
    // indexes 0, 3, 6 and 9. The lower bound of 1 avoids a division by zero for a single sample,
    // which is then item 0.
    const std::int64_t gaps = std::max(count - 1, 1);
    for (std::int64_t i = 0; i < count; ++i) samples.push_back(items[static_cast<std::size_t>(i * (n - 1) / gaps)]);
    return samples;
}

std::optional<std::int64_t> videoSizeFromRates(double seconds, std::int64_t videoBitrate, std::int64_t audioBitrate) {
    // NaN needs its own test, since std::max would return it unchanged here. A negative duration
    // counts as 0.
    const double duration = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    // Bits become bytes through 0.125, and 2% is added: 10 seconds at 4,000,000 and 128,000 bits
    // per second gives about 5,263,200 bytes. The rates are added as doubles so that their sum
    // cannot overflow an integer.
    return truncatedInt64(duration * (static_cast<double>(videoBitrate) + static_cast<double>(audioBitrate)) * 0.125 *
                          1.02);
}

std::int64_t estimatedVideoSize(const UploadItem& item, const VideoOptions& options,
                                const std::optional<MediaDescription>& description) {
    if (options.isOriginal()) return item.size;
    if (!description || !description->hasVideo()) return item.size;
    const std::optional<VideoCodec> source = VideoSource::codecForFourCC(description->codecTag);
    const VideoTarget target =
        VideoPlan::targetFor(containerForExtension(item.fileExtension()), source, options.format);
    // Taking the smaller side makes orientation irrelevant: 1920 by 1080 and 1080 by 1920 both
    // give 1080. Any sign is dropped before comparing.
    const std::int64_t shortSide = targetShortSide(options, std::min(std::abs(description->width),
                                                                     std::abs(description->height)));
    // Original quality with an unchanged codec counts as the file's own size. An unknown source
    // codec is an empty optional, which equals no target, so it goes on to the rates.
    if (options.level == QualityLevel::original && source == target.codec) return item.size;
    const std::int64_t video = options.bitrate(shortSide, target.codec, description->estimatedDataRate);
    const std::int64_t audio = description->hasAudio() ? audioBitrate(target.container, options.level) : 0;
    return sizeFromRates(item, description->duration, video, audio);
}

// Follows the same steps as the estimate from a MediaDescription, but takes size, codec and rates
// from an ffmpeg probe. The two must change together, or equal videos in different containers
// would be estimated by different rules.
std::int64_t estimatedFFmpegVideoSize(const UploadItem& item, const VideoOptions& options,
                                      const std::optional<FFmpegProbe>& probe) {
    if (options.isOriginal()) return item.size;
    if (!probe) return item.size;
    const VideoTarget target = FFmpegConverter::target(item, *probe, options.format);
    const std::int64_t shortSide = targetShortSide(options, std::min(probe->width, probe->height));
    if (options.level == QualityLevel::original && probe->codec() == target.codec) return item.size;
    const std::int64_t video = options.bitrate(shortSide, target.codec, probe->bitRate);
    const std::int64_t audio = probe->hasAudio ? audioBitrate(target.container, options.level) : 0;
    return sizeFromRates(item, probe->duration, video, audio);
}

std::int64_t estimatedVideoSize(const UploadItem& item, const VideoOptions& options, std::stop_token stop) {
    // Tested before anything is opened, so a video kept as it is costs no inspection.
    if (options.isOriginal()) return item.size;
    const std::string extension = item.fileExtension();
    if (extension == "webm" || extension == "mkv") {
        std::optional<FFmpegProbe> probe;
        try {
            probe = FFmpegConverter::probe(item.fileURL, std::move(stop));
        } catch (const std::exception&) {
            // ffmpeg missing, not startable, or stopped: the file counts as it is.
        }
        return estimatedFFmpegVideoSize(item, options, probe);
    }
    std::optional<MediaDescription> description;
    try {
        description = MediaDescription::inspect(item.fileURL, std::move(stop));
    } catch (const std::exception&) {
        // Unreadable, or stopped: the file counts as it is.
    }
    return estimatedVideoSize(item, options, description);
}

std::int64_t estimateConvertedSize(const std::vector<UploadItem>& items, const ConversionSettings& conversion,
                                   const std::filesystem::path& workDirectory, int samples, std::stop_token stop,
                                   const PhotoSampleConverter& convertPhoto) {
    std::vector<UploadItem> photos;
    std::vector<UploadItem> videos;
    std::int64_t photosSum = 0;
    std::int64_t othersSum = 0;
    for (const UploadItem& item : items) {
        switch (kindForExtension(item.fileExtension())) {
            case FileKind::image:
                photos.push_back(item);
                photosSum = plus(photosSum, item.size);
                break;
            case FileKind::movie: videos.push_back(item); break;
            case FileKind::other: othersSum = plus(othersSum, item.size); break;
        }
    }

    // This is the answer while photos stay original. If they are converted, it is replaced below
    // by the photo estimate plus the other files, before the videos are added.
    std::int64_t total = plus(photosSum, othersSum);
    if (!photos.empty() && !conversion.image.isOriginal()) {
        std::error_code ignored;
        std::filesystem::create_directories(workDirectory, ignored);
        std::int64_t sampledOriginal = 0;
        std::int64_t sampledConverted = 0;
        for (const UploadItem& sample : evenlySpacedSamples(photos, samples)) {
            // A stopped estimate gives 0, not a partial sum. An empty list gives 0 as well, so a
            // caller needs its token to tell them apart.
            if (stop.stop_requested()) return 0;
            std::int64_t converted = sample.size;
            try {
                if (auto output = convertPhoto(sample, conversion.image, workDirectory)) {
                    converted = output->size;
                    // Removes the folder around the output, not just the file. The converter must
                    // therefore put each output in a folder of its own below workDirectory; one
                    // written directly into it would take the whole work folder along.
                    std::filesystem::remove_all(output->fileURL.parent_path(), ignored);
                }
            } catch (const std::exception&) {
                // The original would be uploaded.
            }
            sampledOriginal = plus(sampledOriginal, sample.size);
            sampledConverted = plus(sampledConverted, converted);
        }
        std::int64_t photosEstimate = photosSum;
        // With no samples, or only empty ones, there is no ratio to divide by, and the photos keep
        // their original sum.
        if (sampledOriginal > 0) {
            // If all photos take 100 MB and samples of 20 MB shrank to 5 MB, the estimate is 25
            // MB. Doubles keep the product from overflowing before the division.
            photosEstimate = truncatedInt64(static_cast<double>(photosSum) * static_cast<double>(sampledConverted) /
                                            static_cast<double>(sampledOriginal))
                                 .value_or(photosSum);
        }
        total = plus(photosEstimate, othersSum);
    }
    for (const UploadItem& video : videos) {
        if (stop.stop_requested()) return 0;
        total = plus(total, estimatedVideoSize(video, conversion.video, stop));
    }
    return total;
}

}  // namespace kestrum
