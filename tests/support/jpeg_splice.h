#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum::testing {

// Puts hand-made segments into JPEG fixtures (a second Exif APP1, extended XMP),
// for the cases the usual tools never write. Reads only well-formed fixtures.

struct JpegSegmentView {
    std::uint8_t marker = 0;
    std::size_t begin = 0;  // the 0xFF
    std::size_t end = 0;
    std::string payload;
};

// The segments before the first scan.
std::vector<JpegSegmentView> jpegSegments(const std::string& jpeg);
// The main image from its first start-of-scan marker to its end: the coded image.
std::string jpegScan(const std::string& jpeg);

// 0xFF, marker, length, payload.
std::string jpegSegment(std::uint8_t marker, const std::string& payload);
// The file with `segments` inserted after its last APPn segment before the scan.
std::string withSegmentsAfterApps(const std::string& jpeg, const std::string& segments);
// The file without the segments whose payload starts with `prefix`.
std::string withoutSegments(const std::string& jpeg, std::uint8_t marker, const std::string& prefix);

// The APP1 payloads that carry `packet` as extended XMP under `guid`, in chunks of
// at most `chunk` bytes.
std::vector<std::string> extendedXmpPayloads(const std::string& guid, const std::string& packet, std::size_t chunk);
// An XMP APP1 payload ("http://ns.adobe.com/xap/1.0/\0" + packet).
std::string xmpPayload(const std::string& packet);
// A small XMP packet with these rdf:Description attributes (name="value" ...).
std::string xmpPacket(const std::string& attributes, const std::string& elements = {});

}  // namespace kestrum::testing
