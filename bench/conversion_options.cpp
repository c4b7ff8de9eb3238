/*
 * Parses conversion settings from the command line, one option per call. take() recognises an
 * option, consumes its value and writes it straight into the settings; a bad value only records a
 * message and still counts as taken, so the caller's loop carries on and asks error() at the end.
 * Two flags remember that custom values were given, because the level they depend on may come
 * later on the line.
 */
#include "bench/conversion_options.h"

#include <algorithm>
#include <iterator>

#include "base/numbers.h"

namespace kestrum::bench {

bool ConversionOptions::take(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& option = args[i];
    if (option == "--remove-location") {
        settings.removeLocation = true;
        return true;
    }
    static const char* const withValue[] = {"--image-format", "--level",      "--max-side", "--quality",
                                            "--video-format", "--video-level", "--resolution", "--bitrate"};
    // Returns before `i` moves, so the caller can try the same word against its own options.
    if (std::find(std::begin(withValue), std::end(withValue), option) == std::end(withValue)) return false;
    if (i + 1 >= args.size()) {
        error_ = option + " needs a value";
        return true;
    }
    // Leaves `i` on the value, and the caller's loop step then reaches the next option.
    const std::string& value = args[++i];
    // The first mistake is the one reported; the option was still this one's.
    auto fail = [&](std::string message) {
        if (!error_) error_ = std::move(message);
        return true;
    };
    auto& image = settings.image;
    auto& video = settings.video;
    if (option == "--image-format") {
        const auto format = imageFormatFromRaw(value);
        if (!format) return fail("unknown image format " + value);
        image.format = *format;
    } else if (option == "--level" || option == "--video-level") {
        const auto level = qualityLevelFromRaw(value);
        if (!level) return fail("unknown level " + value);
        (option == "--level" ? image.level : video.level) = *level;
    } else if (option == "--max-side") {
        const auto side = parseDecimalInt64(value);
        if (!side) return fail("--max-side needs a whole number");
        image.customMaxDimension = *side;
        customImageValues_ = true;
    } else if (option == "--quality") {
        const auto quality = parseFiniteDouble(value);
        if (!quality) return fail("--quality needs a number");
        image.customQuality = *quality;
        customImageValues_ = true;
    } else if (option == "--video-format") {
        const auto format = videoFormatFromRaw(value);
        if (!format) return fail("unknown video format " + value);
        video.format = *format;
    } else if (option == "--resolution") {
        const auto lines = parseDecimalInt64(value);
        // A number that is no known resolution fails with the same message as text that is no
        // number.
        const auto resolution = lines ? videoResolutionFromRaw(*lines) : std::nullopt;
        if (!resolution) return fail("unknown resolution " + value);
        video.customResolution = *resolution;
        customVideoValues_ = true;
    } else {
        // Only --bitrate can get here. A name added to withValue without a branch of its own would
        // be read as a bit rate.
        const auto rate = parseFiniteDouble(value);
        if (!rate) return fail("--bitrate needs a number");
        video.customBitrateMbps = *rate;
        customVideoValues_ = true;
    }
    return true;
}

std::optional<std::string> ConversionOptions::error() const {
    if (error_) return error_;
    // The level may stand before or after the values; "--quality 0.8 --level high" is refused
    // instead of dropping the 0.8 silently.
    if (customImageValues_ && settings.image.level != QualityLevel::custom) {
        return "--max-side and --quality need --level custom";
    }
    if (customVideoValues_ && settings.video.level != QualityLevel::custom) {
        return "--resolution and --bitrate need --video-level custom";
    }
    return std::nullopt;
}

}  // namespace kestrum::bench
