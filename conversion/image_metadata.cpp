/*
 * Reads the metadata of an image through exiv2 and puts it back into a re-encoded picture, or cuts
 * the location out of a file in place. For a re-encode, read() gathers what exiv2 finds, the
 * addIfMissing calls fill gaps from a decoder, forReencode() filters the Exif, and writtenInto()
 * or exifBytes() turns the result into bytes. Reading treats an exiv2 error as missing metadata,
 * while writing reports it as std::runtime_error. The functions that open images or parse XMP
 * first run the one-time exiv2 set-up, which the whole process shares.
 */
#include "conversion/image_metadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kestrum {

namespace {

void startExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The XMP toolkit must be set up before threads use it.
        Exiv2::XmpParser::initialize();
        // HEIF and AVIF are BMFF containers, whose support in exiv2 0.27 stays off until it is
        // enabled.
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr cuts at the end of the text, so a text shorter than the prefix compares unequal
    // instead of reading too far.
    return text.substr(0, prefix.size()) == prefix;
}

bool isXmpLocation(const Exiv2::Xmpdatum& datum) {
    return startsWith(datum.tagName(), "GPS");
}

// Tags of the main directory that describe the photo rather than its encoding.
constexpr std::array kDescriptiveImageTags{
    "ImageDescription", "Make",     "Model",       "Orientation", "XResolution", "YResolution",
    "ResolutionUnit",   "Software", "DateTime",    "Artist",      "HostComputer", "Copyright",
    "DocumentName",
};

// Works as an allow-list by directory: a group not named here is dropped. Pixel dimensions go
// because the new picture may have another size, and the interoperability pointer goes because its
// directory is not kept either.
bool keptOnReencode(const Exiv2::Exifdatum& datum, bool removeLocation) {
    const std::string group = datum.groupName();
    const std::string tag = datum.tagName();
    if (group == "Image") {
        return std::find(kDescriptiveImageTags.begin(), kDescriptiveImageTags.end(), tag) !=
               kDescriptiveImageTags.end();
    }
    if (group == "Photo") {
        return tag != "MakerNote" && tag != "PixelXDimension" && tag != "PixelYDimension" &&
               tag != "InteroperabilityTag";
    }
    if (group == "GPSInfo") return !removeLocation;
    return false;  // maker notes, the thumbnail directory, interoperability
}

// Adds a tag unless one of the same key is there already (exiv2 can read a PNG's
// Exif twice; a file must not get two of a tag).
void addOnce(Exiv2::ExifData& exif, const Exiv2::Exifdatum& datum) {
    if (exif.findKey(Exiv2::ExifKey(datum.key())) == exif.end()) exif.add(datum);
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(std::span<const std::uint8_t> bytes) {
    // The 33 bytes are the signature and a complete IHDR chunk. withExifChunk() inserts right
    // behind them, so a shorter input must not count as PNG.
    return bytes.size() >= 33 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()) &&
           std::memcmp(bytes.data() + 12, "IHDR", 4) == 0;
}

// The CRC-32 that PNG chunks use, computed bit by bit from the low end, without a table.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// PNG keeps Exif in an eXIf chunk; exiv2 0.27 writes it as a text chunk that
// most readers ignore, so the chunk is put in here, right after the header.
std::vector<std::uint8_t> withExifChunk(std::vector<std::uint8_t> png, const Exiv2::ExifData& exif) {
    // An empty Exif adds no chunk, and the picture passes through unchanged.
    if (exif.empty()) return png;
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
    std::vector<std::uint8_t> chunk;
    // A chunk is length, type, data and CRC. The length counts the data alone: 100 bytes of Exif
    // give a length of 100 and a chunk of 4 + 4 + 100 + 4 = 112 bytes.
    appendBigEndian(chunk, static_cast<std::uint32_t>(tiff.size()));
    const std::size_t typeStart = chunk.size();
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers the type and the data but not the length, hence the start at typeStart.
    appendBigEndian(chunk, crc32(std::span(chunk).subspan(typeStart)));
    // Signature, then the IHDR chunk's length, type, 13 data bytes and CRC: 33 in all. IHDR must
    // stay the first chunk, so nothing may go in earlier.
    const std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
    return png;
}

std::vector<std::uint8_t> ioBytes(Exiv2::BasicIo& io) {
    if (io.open() != 0) throw std::runtime_error("exiv2: cannot read back the written image");
    std::vector<std::uint8_t> bytes(io.size());
    io.seek(0, Exiv2::BasicIo::beg);
    const long read = bytes.empty() ? 0 : io.read(bytes.data(), static_cast<long>(bytes.size()));
    io.close();
    // A partial read would pass on a truncated picture, so it counts as a failure.
    if (read != static_cast<long>(bytes.size())) throw std::runtime_error("exiv2: short read of the written image");
    return bytes;
}

}  // namespace

ImageMetadata ImageMetadata::read(const std::filesystem::path& file) {
    startExiv2();
    ImageMetadata metadata;
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return metadata;
        image->readMetadata();
        metadata.exif_ = image->exifData();
        metadata.iptc_ = image->iptcData();
        metadata.xmp_ = image->xmpData();
    } catch (const Exiv2::AnyError&) {
        // Returns a fresh value rather than `metadata`, so that a failure halfway leaves no partly
        // filled result.
        return ImageMetadata{};
    } catch (const std::exception&) {
        return ImageMetadata{};
    }
    return metadata;
}

void ImageMetadata::addExifIfMissing(std::span<const std::uint8_t> exif) {
    // What exiv2 found in the file wins; the decoder's bytes count only when there is no Exif at
    // all. The two are not merged.
    if (!exif_.empty() || exif.empty()) return;
    static constexpr std::array<std::uint8_t, 6> kHeader{'E', 'x', 'i', 'f', 0, 0};
    // The TIFF structure starts after this optional six-byte prefix, and the decoder expects to
    // begin at the structure itself.
    if (exif.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), exif.begin())) {
        exif = exif.subspan(kHeader.size());
    }
    try {
        // Decodes into a local first, so that bytes exiv2 rejects with an error leave exif_ empty.
        // The error is swallowed because this metadata is optional.
        Exiv2::ExifData decoded;
        Exiv2::ExifParser::decode(decoded, exif.data(), static_cast<uint32_t>(exif.size()));
        exif_ = decoded;
    } catch (const Exiv2::AnyError&) {
    }
}

void ImageMetadata::addXmpIfMissing(std::string_view packet) {
    if (!xmp_.empty() || packet.empty()) return;
    startExiv2();
    Exiv2::XmpData decoded;
    try {
        // The decoder reports failure by a nonzero code as well as by throwing; in both cases xmp_
        // stays empty.
        if (Exiv2::XmpParser::decode(decoded, std::string(packet)) == 0) xmp_ = decoded;
    } catch (const Exiv2::AnyError&) {
    }
}

bool ImageMetadata::hasLocation() const {
    const bool exifGps = std::any_of(exif_.begin(), exif_.end(),
                                     [](const Exiv2::Exifdatum& d) { return d.groupName() == "GPSInfo"; });
    return exifGps || std::any_of(xmp_.begin(), xmp_.end(), isXmpLocation);
}

// Starts from an empty value and copies in what may stay, so the XMP is left out simply by not
// being copied. Of duplicate Exif keys the first one wins.
ImageMetadata ImageMetadata::forReencode(bool removeLocation) const {
    ImageMetadata result;
    for (const Exiv2::Exifdatum& datum : exif_) {
        if (keptOnReencode(datum, removeLocation)) addOnce(result.exif_, datum);
    }
    // Set after the copying, so it overrides the source's value and is there even when the source
    // had no Exif. A viewer would otherwise turn the upright pixels again.
    result.exif_["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    result.iptc_ = iptc_;
    return result;
}

std::vector<std::uint8_t> ImageMetadata::exifBytes() const {
    if (exif_.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif_);
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

// Works on a copy in memory: exiv2 opens the encoded bytes, the merged metadata is set and
// written, and the result is read back from the image's own buffer.
std::vector<std::uint8_t> ImageMetadata::writtenInto(std::span<const std::uint8_t> encoded) const {
    startExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (image.get() == nullptr) throw std::runtime_error("exiv2: unknown image type");
        image->readMetadata();
        // The encoder's own main-directory tags describe the pixels (structure,
        // profile) and stay; everything else is replaced.
        Exiv2::ExifData exif;
        for (const Exiv2::Exifdatum& datum : image->exifData()) {
            // ExifTag and GPSTag are pointers to other directories and hold offsets of the
            // encoder's layout, so they are not carried over. For a key that both sides have, this
            // value's tag wins.
            if (datum.groupName() == "Image" && datum.tagName() != "ExifTag" && datum.tagName() != "GPSTag" &&
                exif_.findKey(Exiv2::ExifKey(datum.key())) == exif_.end()) {
                addOnce(exif, datum);
            }
        }
        for (const Exiv2::Exifdatum& datum : exif_) addOnce(exif, datum);
        const bool png = isPng(encoded);
        // For a PNG exiv2 gets no Exif, or it would write its own text chunk beside the eXIf chunk
        // added below. That chunk must come after writeMetadata(), since it goes into the finished
        // bytes.
        image->setExifData(png ? Exiv2::ExifData() : exif);
        image->setIptcData(iptc_);
        image->clearXmpPacket();
        image->clearXmpData();
        image->writeMetadata();
        std::vector<std::uint8_t> written = ioBytes(image->io());
        return png ? withExifChunk(std::move(written), exif) : written;
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error(std::string("exiv2: ") + error.what());
    }
}

// The edits happen in memory and the file changes only at writeMetadata(), so an error before that
// call leaves it as it was.
void ImageMetadata::stripLocation(const std::filesystem::path& file) {
    startExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) throw std::runtime_error("exiv2: unknown image type");
        image->readMetadata();
        Exiv2::ExifData exif;
        for (const Exiv2::Exifdatum& datum : image->exifData()) {
            // The second test also drops the main directory's GPSTag, the pointer to the GPS
            // directory that is being removed.
            if (datum.groupName() != "GPSInfo" && !startsWith(datum.tagName(), "GPS")) addOnce(exif, datum);
        }
        image->setExifData(exif);
        Exiv2::XmpData& xmp = image->xmpData();
        for (auto it = xmp.begin(); it != xmp.end();) {
            // erase() invalidates the iterator and returns the next one, so the loop advances only
            // on the branch that keeps the property.
            it = isXmpLocation(*it) ? xmp.erase(it) : std::next(it);
        }
        // Write the XMP from the edited properties, not from the packet as read; some
        // writers would keep the old packet when no property is left.
        if (xmp.empty()) image->clearXmpPacket();
        else image->writeXmpFromPacket(false);
        image->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error(std::string("exiv2: ") + error.what());
    }
}

}  // namespace kestrum
