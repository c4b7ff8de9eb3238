/*
 * Turns an ffprobe JSON report into one record of plain values. The parse step picks the first
 * video stream that is not a cover picture, then fills the record from that stream, from the
 * container's "format" object and from the audio streams. Numbers pass through range-checked
 * readers that give no value for a bad entry, so one damaged field becomes 0 and does not fail the
 * whole report. The filled record owns its texts and can be turned into the smaller description
 * that video planning uses.
 */
#include "conversion/ffmpeg_probe.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "platform/media/media_description.h"
#include "platform/media/media_metadata.h"

namespace kestrum {

namespace {

using nlohmann::json;

// Files longer than this, larger frames and faster rates are not media we can
// trust the numbers of; such a value counts as unknown.
constexpr double maxDuration = 1e8;        // seconds, about three years
constexpr double maxDimension = 65536;     // pixels
constexpr double maxBitRate = 1e12;        // bits per second
constexpr double maxFrameRate = 1000;      // frames per second
constexpr double maxRotation = 360;        // degrees either way

// A JSON number (booleans too), or a text that reads completely as a C-locale
// floating-point number; NaN and infinities are no value.
std::optional<double> numberAt(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    double value = 0;
    // nlohmann's is_number() is false for booleans, so they need a branch of their own.
    if (found->is_boolean()) {
        value = found->get<bool>() ? 1 : 0;
    } else if (found->is_number()) {
        value = found->get<double>();
    } else if (found->is_string()) {
        const auto parsed = parseFiniteDouble(found->get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        value = *parsed;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Both bounds are inclusive, and a value outside them is dropped, not clamped: a width of 70000
// becomes unknown, not 65536.
std::optional<double> numberIn(const json& object, const char* key, double low, double high) {
    const auto value = numberAt(object, key);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

std::optional<std::string> textAt(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Wraps the text in a one-key object so that it follows the same parsing rules as a value in the
// report.
double readNumberText(const std::string& text) {
    const json wrapper = {{"v", text}};
    return numberAt(wrapper, "v").value_or(0);
}

// "30000/1001" or "25": frames per second; 0 when unreadable.
double readRate(const json& stream, const char* key) {
    const auto text = textAt(stream, key);
    if (!text) return 0;
    std::vector<double> numbers;
    std::size_t start = 0;
    // With <=, a start equal to the size is still a valid substr position and yields an empty
    // piece; "25" ends the loop with start at 3.
    while (start <= text->size()) {
        auto slash = text->find('/', start);
        if (slash == std::string::npos) slash = text->size();
        const std::string piece = text->substr(start, slash - start);
        if (!piece.empty()) {
            const json wrapper = {{"v", piece}};
            if (auto number = numberAt(wrapper, "v")) numbers.push_back(*number);
        }
        start = slash + 1;
    }
    double rate = 0;
    // "30000/1001" gives about 29.97. "25" has one piece and is read whole. "0/0" fails the
    // divisor test, does not read as one number either, and so ends as 0.
    if (numbers.size() == 2 && numbers[1] > 0) rate = numbers[0] / numbers[1];
    else rate = readNumberText(*text);
    if (!std::isfinite(rate) || rate <= 0 || rate > maxFrameRate) return 0;
    return rate;
}

// Only a JSON number equal to 1 marks a cover picture; true or the text "1" leaves the stream
// eligible as video.
bool isAttachedPicture(const json& stream) {
    const auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object()) return false;
    const auto attached = disposition->find("attached_pic");
    return attached != disposition->end() && attached->is_number() && attached->get<double>() == 1;
}

bool hasCodecType(const json& stream, const char* type) {
    const auto found = stream.find("codec_type");
    return found != stream.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

std::int64_t dimension(const json& stream, const char* key) {
    const auto value = numberIn(stream, key, 0, maxDimension);
    return value ? truncatedInt64(*value).value_or(0) : 0;
}

std::int64_t rotationOf(const json& stream) {
    std::int64_t rotation = 0;
    const auto sideData = stream.find("side_data_list");
    if (sideData != stream.end() && sideData->is_array()) {
        for (const auto& entry : *sideData) {
            if (!entry.is_object()) continue;
            // Each readable entry overwrites the one before, so the last one in the list wins.
            if (auto value = numberIn(entry, "rotation", -maxRotation, maxRotation)) {
                rotation = static_cast<std::int64_t>(std::round(*value));
            }
        }
    }
    // A side data rotation of 0 counts the same as none, so the "rotate" tag is still consulted.
    if (rotation != 0) return rotation;
    const auto tags = stream.find("tags");
    if (tags != stream.end() && tags->is_object()) {
        if (auto value = numberIn(*tags, "rotate", -maxRotation, maxRotation)) {
            return static_cast<std::int64_t>(std::round(*value));
        }
    }
    return 0;
}

// Adds the location keys of an object's "tags" that `keys` does not hold yet.
void addLocationKeys(const json& object, std::vector<std::string>& keys) {
    const auto tags = object.find("tags");
    if (tags == object.end() || !tags->is_object()) return;
    for (const auto& [key, value] : tags->items()) {
        // The comparison is exact, so spellings that differ only in case stay separate entries.
        if (isLocationMetadataKey(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
}

}  // namespace

std::optional<VideoCodec> FFmpegProbe::codec() const {
    return codecName ? VideoSource::codecForName(*codecName) : std::nullopt;
}

VideoSource FFmpegProbe::source() const {
    VideoSource source;
    source.codec = codec();
    // The int casts lose nothing for a parsed probe: sizes are at most 65536 and rotation lies
    // within 360 degrees either way.
    source.width = static_cast<int>(width);
    source.height = static_cast<int>(height);
    source.rotation = static_cast<int>(rotation);
    source.frameRate = frameRate;
    source.bitRate = bitRate;
    source.hdr = colorTransfer && isHDRTransfer(transferFunctionNamed(*colorTransfer));
    return source;
}

std::optional<FFmpegProbe> FFmpegProbe::parse(std::string_view report, std::int64_t fileSize) {
    // The false argument makes malformed JSON come back as a discarded value instead of an
    // exception.
    const json root = json::parse(report, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;

    // Static fallbacks let the references below bind to an existing object, without a copy or a
    // null check at each use.
    static const json emptyList = json::array();
    static const json emptyObject = json::object();
    const auto streamsAt = root.find("streams");
    const json& streams = streamsAt != root.end() && streamsAt->is_array() ? *streamsAt : emptyList;

    const json* video = nullptr;
    std::int64_t videoPosition = 0;
    std::vector<const json*> audio;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const json& stream = streams[i];
        if (!stream.is_object()) continue;
        if (!video && hasCodecType(stream, "video") && !isAttachedPicture(stream)) {
            video = &stream;
            // Entries that are not objects are skipped but still counted, so this is the position
            // in the report's own list.
            videoPosition = static_cast<std::int64_t>(i);
        }
        if (hasCodecType(stream, "audio")) audio.push_back(&stream);
    }
    if (!video) return std::nullopt;

    const auto formatAt = root.find("format");
    const json& format = formatAt != root.end() && formatAt->is_object() ? *formatAt : emptyObject;

    FFmpegProbe probe;
    // The container's duration comes first; the stream's is used only when that one is missing,
    // unreadable or out of range.
    probe.duration = numberIn(format, "duration", 0, maxDuration)
                         .value_or(numberIn(*video, "duration", 0, maxDuration).value_or(0));
    probe.width = dimension(*video, "width");
    probe.height = dimension(*video, "height");
    probe.rotation = rotationOf(*video);
    probe.codecName = textAt(*video, "codec_name");
    probe.hasAudio = !audio.empty();
    if (!audio.empty()) probe.audioCodecName = textAt(*audio.front(), "codec_name");
    probe.colorTransfer = textAt(*video, "color_transfer");

    double bitRate = numberIn(*video, "bit_rate", 0, maxBitRate).value_or(0);
    if (bitRate <= 0) {
        if (auto total = numberIn(format, "bit_rate", 0, maxBitRate)) {
            double audioSum = 0;
            for (const json* stream : audio) audioSum += numberIn(*stream, "bit_rate", 0, maxBitRate).value_or(0);
            // A total of 5,000,000 with one audio stream of 128,000 leaves 4,872,000 for video.
            // Audio without a known rate subtracts nothing, and audio above the total gives 0,
            // which leads to the estimate from the file size.
            bitRate = std::max(0.0, *total - audioSum);
        }
    }
    if (bitRate <= 0 && probe.duration > 0 && fileSize > 0) {
        // 10,000,000 bytes over 20 seconds give 4,000,000 bits per second, audio and container
        // overhead included. The cap keeps a tiny duration from pushing the result out of range.
        bitRate = std::min(static_cast<double>(fileSize) * 8 / probe.duration, maxBitRate);
    }
    probe.bitRate = bitRate;

    probe.frameRate = readRate(*video, "avg_frame_rate");
    // Also reached when the average rate is above the limit, since readRate returns 0 for that
    // too.
    if (probe.frameRate <= 0) probe.frameRate = readRate(*video, "r_frame_rate");

    addLocationKeys(format, probe.locationKeys);
    for (const json& stream : streams)
        if (stream.is_object()) addLocationKeys(stream, probe.streamLocationKeys);

    const auto index = video->find("index");
    const auto exactIndex = index != video->end() ? exactJsonInt64(*index) : std::nullopt;
    // An index outside 0 to 999,999 is not used; the stream's position in the list stands in for
    // it.
    probe.videoStreamIndex = exactIndex && *exactIndex >= 0 && *exactIndex < 1'000'000 ? *exactIndex : videoPosition;
    return probe;
}

}  // namespace kestrum
