/*
 * Cuts JPEG files into segments and joins them up again as plain byte strings, without decoding
 * the image. The functions that inspect or edit a file walk it through jpegSegments and use the
 * offsets it returns, which hold only for the string that was walked. The payload builders make
 * the contents of XMP segments; jpegSegment must wrap these with marker and length before
 * withSegmentsAfterApps can insert them.
 */
#include "support/jpeg_splice.h"

#include <stdexcept>

namespace kestrum::testing {

namespace {

std::size_t lengthAt(const std::string& bytes, std::size_t at) {
    // The casts stop bytes above 0x7F from turning negative: 0x01 0x2C gives 300. Reading past the
    // end throws std::out_of_range.
    return static_cast<std::uint8_t>(bytes.at(at)) << 8 | static_cast<std::uint8_t>(bytes.at(at + 1));
}

std::string bigEndian32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
    return out;
}

}  // namespace

std::vector<JpegSegmentView> jpegSegments(const std::string& jpeg) {
    std::vector<JpegSegmentView> segments;
    // Skips the two-byte start-of-image marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        const std::size_t length = lengthAt(jpeg, at + 2);
        // The stored length counts its own two bytes but not the marker. A segment at 2 with
        // length 16 ends at 20 and has 14 payload bytes, starting at 6.
        segments.push_back(JpegSegmentView{marker, at, at + 2 + length, jpeg.substr(at + 4, length - 2)});
        // Coded data follows this header without a length, so the walk cannot go on.
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

std::string jpegScan(const std::string& jpeg) {
    for (const auto& segment : jpegSegments(jpeg)) {
        if (segment.marker != 0xDA) continue;
        // Coded data never holds 0xFF 0xD9: the end of the image.
        const auto end = jpeg.find("\xFF\xD9", segment.begin);
        // The search starts at the scan, so the end marker of a thumbnail in an Exif payload is
        // not taken for this one. The + 2 keeps the end marker itself.
        return jpeg.substr(segment.begin, end == std::string::npos ? std::string::npos : end + 2 - segment.begin);
    }
    return {};
}

std::string jpegSegment(std::uint8_t marker, const std::string& payload) {
    // The length field has 16 bits and includes itself, which leaves at most 65533 bytes of
    // payload.
    if (payload.size() + 2 > 0xFFFF) throw std::invalid_argument("segment too long");
    std::string out{'\xFF', static_cast<char>(marker)};
    out.push_back(static_cast<char>((payload.size() + 2) >> 8));
    out.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
    return out + payload;
}

std::string withSegmentsAfterApps(const std::string& jpeg, const std::string& segments) {
    // Without any APPn segment the insertion point stays right after the start-of-image marker.
    std::size_t at = 2;
    for (const auto& segment : jpegSegments(jpeg)) {
        if (segment.marker >= 0xE0 && segment.marker <= 0xEF) at = segment.end;
    }
    return jpeg.substr(0, at) + segments + jpeg.substr(at);
}

std::string withoutSegments(const std::string& jpeg, std::uint8_t marker, const std::string& prefix) {
    std::string out = jpeg;
    const auto segments = jpegSegments(jpeg);
    // Going from the back keeps the offsets of the earlier segments valid while bytes are erased.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->marker == marker && it->payload.rfind(prefix, 0) == 0) out.erase(it->begin, it->end - it->begin);
    }
    return out;
}

// Each payload repeats the guid and the full packet size, then gives its own offset: 250 bytes in
// chunks of 100 make offsets 0, 100 and 200, the last with 50 bytes. An empty packet gives no
// payloads, and chunk must be above 0 for the loop to advance.
std::vector<std::string> extendedXmpPayloads(const std::string& guid, const std::string& packet, std::size_t chunk) {
    std::vector<std::string> payloads;
    for (std::size_t offset = 0; offset < packet.size(); offset += chunk) {
        // The explicit size keeps the closing zero byte, which a plain C string would lose.
        std::string payload("http://ns.adobe.com/xmp/extension/\0", 35);
        payload += guid + bigEndian32(static_cast<std::uint32_t>(packet.size())) +
                   bigEndian32(static_cast<std::uint32_t>(offset)) + packet.substr(offset, chunk);
        payloads.push_back(payload);
    }
    return payloads;
}

std::string xmpPayload(const std::string& packet) { return std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet; }

// Both arguments go in unescaped. Names may use the prefixes declared here; another prefix needs
// its own xmlns among the attributes.
std::string xmpPacket(const std::string& attributes, const std::string& elements) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"\n"
           "    " + attributes + ">\n" + elements +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

}  // namespace kestrum::testing
