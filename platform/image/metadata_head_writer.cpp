/*
 * Replaces the metadata of an encoded JPEG or PNG while it streams to a sink, holding back just
 * the part before the picture data. write collects bytes until headEnd finds where that part ends,
 * rewriteHead sends it through ImageMetadata::writtenInto, and from then on passing_ lets bytes
 * straight through. finish must follow the last write, because input whose head end was not found
 * is still held and is rewritten there as a whole.
 */
#include "platform/image/metadata_head_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/image/image_error.h"

namespace kestrum {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An empty IEND chunk closes the held part of a PNG for exiv2, and is taken off again.
constexpr std::array<std::uint8_t, 12> kPngEnd{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Just past the marker of the first scan (SOS), where exiv2 stops reading and
// copies the rest as it stands; 0 while the segments before it are incomplete.
std::size_t jpegHeadEnd(const std::vector<std::uint8_t>& bytes) {
    // Starts after the two-byte start-of-image marker.
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xFF) return 0;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA) return at + 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (at + 3 >= bytes.size()) return 0;
        // A segment's length includes its own two bytes: an APP0 at 2 with length 16 leads to 2 +
        // 2 + 16 = 20. If the segment is not all here yet, the position passes the end and the
        // loop gives 0.
        at += 2 + ((std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    }
    return 0;
}

// The start of the first IDAT chunk; 0 while the chunks before it are incomplete.
std::size_t pngHeadEnd(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = kPngSignature.size();
    while (at + 8 <= bytes.size()) {
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) return at;
        // Length, type and CRC take 12 bytes besides the data, so IHDR with 13 leads from 8 to 33.
        at += 12 + std::size_t{bigEndian32(bytes.data() + at)};
    }
    return 0;
}

}  // namespace

MetadataHeadWriter::MetadataHeadWriter(const ImageMetadata& metadata, ByteSink out)
    : metadata_(metadata), out_(std::move(out)) {}

// Parses from the start on each call; 0 means keep collecting.
std::size_t MetadataHeadWriter::headEnd() const {
    switch (kind_) {
        case Kind::jpeg: return jpegHeadEnd(head_);
        case Kind::png: return pngHeadEnd(head_);
        case Kind::unknown: return 0;
    }
    return 0;
}

void MetadataHeadWriter::write(std::span<const std::uint8_t> bytes) {
    if (passing_) {
        out_(bytes);
        return;
    }
    head_.insert(head_.end(), bytes.begin(), bytes.end());
    // Decided only once eight bytes are in, since the first writes may be shorter. Any other
    // format stays unknown and is held until finish.
    if (kind_ == Kind::unknown && head_.size() >= kPngSignature.size()) {
        if (head_[0] == 0xFF && head_[1] == 0xD8) kind_ = Kind::jpeg;
        else if (std::equal(kPngSignature.begin(), kPngSignature.end(), head_.begin())) kind_ = Kind::png;
    }
    if (const std::size_t end = headEnd(); end > 0) rewriteHead(end);
}

void MetadataHeadWriter::rewriteHead(std::size_t end) {
    std::vector<std::uint8_t> head(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(end));
    if (kind_ == Kind::png) head.insert(head.end(), kPngEnd.begin(), kPngEnd.end());
    std::vector<std::uint8_t> written = metadata_.writtenInto(head);
    if (kind_ == Kind::png) {
        // Without this check, cutting off the last 12 bytes could remove real data.
        if (written.size() < kPngEnd.size() ||
            !std::equal(kPngEnd.begin(), kPngEnd.end(), written.end() - static_cast<std::ptrdiff_t>(kPngEnd.size()))) {
            throw ImageError(ImageErrorCode::cannotWrite, "exiv2: the PNG lost its end");
        }
        written.resize(written.size() - kPngEnd.size());
    }
    out_(written);
    // The held bytes after the head go out unchanged, for a PNG starting with its first IDAT.
    out_(std::span(head_).subspan(end));
    // Swapping with an empty vector gives the memory back, which clear would keep as capacity.
    std::vector<std::uint8_t>().swap(head_);
    passing_ = true;
}

void MetadataHeadWriter::finish() {
    if (passing_) return;
    out_(metadata_.writtenInto(head_));
    std::vector<std::uint8_t>().swap(head_);
    passing_ = true;
}

}  // namespace kestrum
