/*
 * Recognizes a photo file by its first bytes and returns only the parts that hold the coded
 * picture, joined in file order for PNG and WebP. Those two are walked here chunk by chunk, TIFF
 * strips are found by asking exiftool, and JPEG and HEIF go to their own helpers.
 */
#include "support/coded_image_data.h"

#include <sstream>
#include <vector>

#include "support/heif_layout.h"
#include "support/jpeg_splice.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

namespace {

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended; 00 00 01 02 gives 258. at()
    // throws when the bytes run out.
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

std::string pngData(const std::string& png) {
    std::string data;
    // The chunks follow an 8-byte signature, each with 12 bytes around its data: length, type and
    // checksum. A 13-byte IHDR at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IDAT" || type == "fdAT") data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

std::string webpData(const std::string& webp) {
    std::string data;
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        const std::uint32_t length = littleEndian32(webp, at + 4);
        const std::string type = webp.substr(at, 4);
        if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANMF") data += type + webp.substr(at + 8, length);
        // RIFF pads odd chunks to an even size without counting the pad byte: a length of 5 moves
        // on by 14.
        at += 8 + length + length % 2;
    }
    return data;
}

std::vector<std::uint64_t> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint64_t> values;
    for (std::uint64_t value; in >> value;) values.push_back(value);
    return values;
}

std::string tiffData(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    const auto offsets = numbers(runTool({"exiftool", "-s3", "-n", "-IFD0:StripOffsets", file.string()}).output);
    const auto counts = numbers(runTool({"exiftool", "-s3", "-n", "-IFD0:StripByteCounts", file.string()}).output);
    std::string data;
    // Offsets and counts pair up by position, so strips are joined in the order the directory
    // lists them.
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i) data += bytes.substr(offsets[i], counts[i]);
    return data;
}

}  // namespace

std::string codedImageData(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    if (bytes.rfind("\xFF\xD8", 0) == 0) return jpegScan(bytes);
    if (bytes.rfind("\x89PNG", 0) == 0) return pngData(bytes);
    if (bytes.rfind("RIFF", 0) == 0) return webpData(bytes);
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0) return tiffData(file);
    // The size test comes first because substr throws when it starts past the end. An ISO file
    // opens with a 4-byte box size, then the type.
    if (bytes.size() > 8 && bytes.substr(4, 4) == "ftyp") return HeifLayout::parse(bytes).codedData();
    return {};
}

}  // namespace kestrum::testing
