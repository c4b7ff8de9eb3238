/*
 * Holds one image's Exif, IPTC and XMP in exiv2's containers and carries them from a source file
 * into a re-encoded one. Data comes in through read and the two IfMissing methods, is narrowed by
 * the filters, and leaves through exifBytes, writtenInto or writeInto. Reading answers exiv2's
 * errors with empty metadata, while writtenInto and writeInto turn them into ImageError.
 * writtenInto rewrites a whole encoded image in memory, with a PNG's Exif chunk built by hand;
 * writeInto encodes the metadata alone and leaves joining it to the file to graftTiffTags.
 */
#include "platform/image/image_metadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include <exiv2/exiv2.hpp>

#include "platform/image/exiv2_runtime.h"
#include "platform/image/image_error.h"
#include "platform/image/tiff_tag_graft.h"

namespace kestrum {

namespace {

// Adds a tag unless one of the same key is there already (exiv2 can read a PNG's
// Exif twice; a file must not get two of a tag).
void addOnce(Exiv2::ExifData& exif, const Exiv2::Exifdatum& datum) {
    // ExifData::add appends without looking for the key, so the search comes first; of two tags
    // with one key, the first added wins.
    if (exif.findKey(Exiv2::ExifKey(datum.key())) == exif.end()) exif.add(datum);
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// 33 bytes are the signature (8) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC); the
// type stands at 8 + 4 = 12.
bool isPng(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 33 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()) &&
           std::memcmp(bytes.data() + 12, "IHDR", 4) == 0;
}

// The CRC that PNG chunks end with, worked out bit by bit. The subtraction gives a mask of all
// ones when the lowest bit is set and zero otherwise, so the polynomial is applied without a
// branch. Over the four letters "IEND" the result is 0xAE426082.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG stores numbers: 266 becomes 00 00 01 0A.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// PNG keeps Exif in an eXIf chunk; exiv2 0.27 writes it as a text chunk that
// most readers ignore, so the chunk is put in here, right after the header.
std::vector<std::uint8_t> withExifChunk(std::vector<std::uint8_t> png, const Exiv2::ExifData& exif) {
    if (exif.empty()) return png;
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
    std::vector<std::uint8_t> chunk;
    // The length counts the data alone, without type or CRC.
    appendBigEndian(chunk, static_cast<std::uint32_t>(tiff.size()));
    const std::size_t typeStart = chunk.size();
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers type and data but not the length, so it starts at typeStart, which is 4.
    appendBigEndian(chunk, crc32(std::span(chunk).subspan(typeStart)));
    // Signature, then IHDR's length, type, data and CRC: 33. The new chunk must stand after IHDR,
    // which has to be first.
    const std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
    return png;
}

std::vector<std::uint8_t> ioBytes(Exiv2::BasicIo& io) {
    if (io.open() != 0) throw ImageError(ImageErrorCode::cannotWrite, "exiv2: cannot read back the written image");
    std::vector<std::uint8_t> bytes(io.size());
    io.seek(0, Exiv2::BasicIo::beg);
    // An empty image skips the read, as an empty vector may have no buffer, and then passes the
    // length check as 0 against 0.
    const long read = bytes.empty() ? 0 : io.read(bytes.data(), static_cast<long>(bytes.size()));
    io.close();
    if (read != static_cast<long>(bytes.size())) throw ImageError(ImageErrorCode::cannotWrite, "exiv2: short read of the written image");
    return bytes;
}

// Whether a TIFF file is little-endian ("II"); anything else is written big-endian
// and refused later if it is no TIFF.
bool tiffIsLittleEndian(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Zeroed, so a file that cannot be opened or has fewer than two bytes counts as big-endian.
    char order[2] = {};
    in.read(order, 2);
    return order[0] == 'I' && order[1] == 'I';
}

// Writes the XMP from its properties, not from the packet as read; some writers
// would keep the old packet when no property is left.
void writeXmp(Exiv2::Image& image, const Exiv2::XmpData& xmp) {
    image.xmpData() = xmp;
    if (xmp.empty()) {
        image.clearXmpPacket();
        image.clearXmpData();
    } else {
        image.writeXmpFromPacket(false);
    }
}

// Puts the metadata into `image` in place of its own and writes it; returns the
// Exif written. The encoder's own main-directory tags describe the pixels
// (structure, profile) and stay unless `own` has them; everything else is replaced.
Exiv2::ExifData replaceMetadata(Exiv2::Image& image, const Exiv2::ExifData& own, const Exiv2::IptcData& iptc,
                                const Exiv2::XmpData& xmp, bool png) {
    // Loads the encoder's own tags, which have to be picked over before setExifData replaces them
    // all.
    image.readMetadata();
    Exiv2::ExifData exif;
    for (const Exiv2::Exifdatum& datum : image.exifData()) {
        // ExifTag and GPSTag are offsets to directories that are not taken over, so keeping them
        // would point at nothing valid. For example, the encoder's XResolution stays when `own`
        // lacks it, but its Orientation gives way to one in `own`.
        if (datum.groupName() == "Image" && datum.tagName() != "ExifTag" && datum.tagName() != "GPSTag" &&
            own.findKey(Exiv2::ExifKey(datum.key())) == own.end()) {
            addOnce(exif, datum);
        }
    }
    for (const Exiv2::Exifdatum& datum : own) addOnce(exif, datum);
    // For a PNG exiv2 gets no Exif, so that it writes no text chunk; the merged set is returned
    // for withExifChunk to store instead.
    image.setExifData(png ? Exiv2::ExifData() : exif);
    image.setIptcData(iptc);
    writeXmp(image, xmp);
    image.writeMetadata();
    return exif;
}

}  // namespace

// Defined here to keep exiv2 out of the header. The destructor and the moves are defaulted below
// this point because unique_ptr needs the complete type to delete it.
struct ImageMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

ImageMetadata::ImageMetadata() : data_(std::make_unique<Data>()) {}
ImageMetadata::~ImageMetadata() = default;
ImageMetadata::ImageMetadata(const ImageMetadata& other) : data_(std::make_unique<Data>(*other.data_)) {}
ImageMetadata& ImageMetadata::operator=(const ImageMetadata& other) {
    if (this != &other) data_ = std::make_unique<Data>(*other.data_);
    return *this;
}
// A move leaves the source with a null data_, which the other methods dereference unchecked, so a
// moved-from value may only be destroyed or assigned to.
ImageMetadata::ImageMetadata(ImageMetadata&&) noexcept = default;
ImageMetadata& ImageMetadata::operator=(ImageMetadata&&) noexcept = default;

ImageMetadata ImageMetadata::read(const std::filesystem::path& file) {
    Exiv2Runtime::ensureStarted();
    ImageMetadata metadata;
    // A failure at any step returns a fresh value, so tags copied before it are dropped and not
    // passed on as if they were complete.
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return metadata;
        image->readMetadata();
        metadata.data_->exif = image->exifData();
        metadata.data_->iptc = image->iptcData();
        metadata.data_->xmp = image->xmpData();
    } catch (const Exiv2::AnyError&) {
        return ImageMetadata{};
    } catch (const std::exception&) {
        return ImageMetadata{};
    }
    return metadata;
}

// Acts only when there is no Exif at all; it never merges into existing tags. The six-byte prefix
// is cut off because the decoder expects the TIFF header at the first byte.
void ImageMetadata::addExifIfMissing(std::span<const std::uint8_t> exif) {
    if (!data_->exif.empty() || exif.empty()) return;
    static constexpr std::array<std::uint8_t, 6> kHeader{'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), exif.begin())) {
        exif = exif.subspan(kHeader.size());
    }
    try {
        // Decoded into a local first, so that an exception leaves the stored Exif empty, not half
        // filled.
        Exiv2::ExifData decoded;
        Exiv2::ExifParser::decode(decoded, exif.data(), static_cast<uint32_t>(exif.size()));
        data_->exif = decoded;
    } catch (const Exiv2::AnyError&) {
    }
}

void ImageMetadata::addXmpIfMissing(std::string_view packet) {
    if (!data_->xmp.empty() || packet.empty()) return;
    Exiv2Runtime::ensureStarted();
    Exiv2::XmpData decoded;
    try {
        // The decoder reports a bad packet by a non-zero result as well as by throwing; either way
        // the XMP stays empty.
        if (Exiv2::XmpParser::decode(decoded, std::string(packet)) == 0) data_->xmp = decoded;
    } catch (const Exiv2::AnyError&) {
    }
}

bool ImageMetadata::anyExif(const ExifFilter& filter) const {
    return std::any_of(data_->exif.begin(), data_->exif.end(),
                       [&](const Exiv2::Exifdatum& d) { return filter(d.groupName(), d.tagName()); });
}

bool ImageMetadata::anyXmp(const XmpFilter& filter) const {
    return std::any_of(data_->xmp.begin(), data_->xmp.end(),
                       [&](const Exiv2::Xmpdatum& d) { return filter(d.tagName()); });
}

// Builds a new container and then replaces the old one, so the filter sees the tags in their
// stored order, and a tag it refuses is simply not copied.
void ImageMetadata::keepExif(const ExifFilter& keep) {
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& datum : data_->exif) {
        if (keep(datum.groupName(), datum.tagName())) addOnce(kept, datum);
    }
    data_->exif = kept;
}

void ImageMetadata::clearXmp() { data_->xmp.clear(); }

bool ImageMetadata::anyIptc(const IptcFilter& filter) const {
    return std::any_of(data_->iptc.begin(), data_->iptc.end(),
                       [&](const Exiv2::Iptcdatum& d) { return filter(d.record(), d.tag()); });
}

void ImageMetadata::removeIptc(const IptcFilter& remove) {
    Exiv2::IptcData& iptc = data_->iptc;
    for (auto it = iptc.begin(); it != iptc.end();) {
        // erase returns the element after the removed one, so the iterator moves on by itself only
        // when nothing was removed.
        it = remove(it->record(), it->tag()) ? iptc.erase(it) : std::next(it);
    }
}

void ImageMetadata::setOrientation(std::uint16_t orientation) {
    // The index operator creates the tag when it is missing. The 16-bit argument type matters:
    // exiv2 picks the stored type from it, and orientation has to be a SHORT.
    data_->exif["Exif.Image.Orientation"] = orientation;
}

std::vector<std::uint8_t> ImageMetadata::exifBytes() const {
    if (data_->exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data_->exif);
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

// An ImageError thrown inside the try is not an exiv2 error, so it passes the catch with its own
// text.
std::vector<std::uint8_t> ImageMetadata::writtenInto(std::span<const std::uint8_t> encoded) const {
    Exiv2Runtime::ensureStarted();
    try {
        auto image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (image.get() == nullptr) throw ImageError(ImageErrorCode::cannotWrite, "exiv2: unknown image type");
        const bool png = isPng(encoded);
        const Exiv2::ExifData exif = replaceMetadata(*image, data_->exif, data_->iptc, data_->xmp, png);
        std::vector<std::uint8_t> written = ioBytes(image->io());
        return png ? withExifChunk(std::move(written), exif) : written;
    } catch (const Exiv2::AnyError& error) {
        throw ImageError(ImageErrorCode::cannotWrite, std::string("exiv2: ") + error.what());
    }
}

void ImageMetadata::writeInto(const std::filesystem::path& file) const {
    Exiv2Runtime::ensureStarted();
    std::vector<std::uint8_t> tags;
    try {
        // The metadata alone as a TIFF in the file's byte order; the file's own
        // first-directory tags stay unless it has them.
        const bool little = tiffIsLittleEndian(file);
        Exiv2::MemIo io;
        // The null pointer and zero size mean there is no existing TIFF to merge with, so the
        // structure is built from the three containers alone.
        Exiv2::TiffParser::encode(io, nullptr, 0, little ? Exiv2::littleEndian : Exiv2::bigEndian, data_->exif,
                                  data_->iptc, data_->xmp);
        if (io.size() > 0) tags = ioBytes(io);
    } catch (const Exiv2::AnyError& error) {
        throw ImageError(ImageErrorCode::cannotWrite, std::string("exiv2: ") + error.what());
    }
    // Outside the try, so errors from the graft reach the caller unchanged; `tags` is empty here
    // when the encoder produced nothing.
    graftTiffTags(file, tags);
}

}  // namespace kestrum
