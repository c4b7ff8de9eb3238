/*
 * Merges two TIFF tag directories by appending to a file. graftTiffTags reads the file's header
 * and first directory, moves a copy of the metadata through relocate to the offset it will have in
 * the file, and joins the entries of both in a map keyed by tag. Everything is checked and merged
 * in memory before the first write. Offsets are 32 bits wide, so the result must stay below 4 GiB.
 */
#include "platform/image/tiff_tag_graft.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_descriptor.h"
#include "platform/image/image_error.h"

namespace kestrum {

namespace {

// An entry holds the tag (2 bytes), the value type (2), the number of values (4) and, at byte 8,
// either the value itself or the offset where it is kept.
constexpr std::size_t kEntrySize = 12;
// Tags whose value is the offset of another directory.
constexpr std::array<std::uint16_t, 3> kDirectoryTags{34665 /* Exif */, 34853 /* GPS */, 40965 /* Interop */};

[[noreturn]] void malformed(const std::string& what) {
    throw ImageError(ImageErrorCode::cannotWrite, "TIFF tags: " + what);
}

// Reads and writes numbers in one TIFF's byte order.
struct ByteOrder {
    bool little = true;

    std::uint16_t get16(const std::uint8_t* at) const {
        return little ? static_cast<std::uint16_t>(at[0] | (at[1] << 8))
                      : static_cast<std::uint16_t>((at[0] << 8) | at[1]);
    }
    std::uint32_t get32(const std::uint8_t* at) const {
        return little ? (std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
                         (std::uint32_t{at[3]} << 24))
                      : ((std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
                         std::uint32_t{at[3]});
    }
    void put16(std::uint8_t* at, std::uint16_t value) const {
        at[little ? 0 : 1] = static_cast<std::uint8_t>(value);
        at[little ? 1 : 0] = static_cast<std::uint8_t>(value >> 8);
    }
    void put32(std::uint8_t* at, std::uint32_t value) const {
        for (int i = 0; i < 4; ++i) at[little ? i : 3 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

// The byte order of a classic TIFF header ("II*\0" or "MM\0*").
ByteOrder orderOf(const std::uint8_t* header) {
    if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0) return ByteOrder{true};
    if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42) return ByteOrder{false};
    malformed("not a classic TIFF");
}

// Bytes of one value of the type. An unknown type throws, since without its size relocate could
// not tell a value inside the entry from an offset that has to move.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                  // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: malformed("unknown value type " + std::to_string(type));
    }
}

bool isDirectoryTag(std::uint16_t tag) {
    for (std::uint16_t directory : kDirectoryTags) {
        if (tag == directory) return true;
    }
    return false;
}

// Moves the directory at `offset` of `tags`, and those it points to, by `base`:
// every value kept outside its entry and every directory pointer.
void relocate(std::vector<std::uint8_t>& tags, const ByteOrder& order, std::uint32_t offset, std::uint32_t base,
              std::set<std::uint32_t>& seen) {
    // Each directory may be visited once: a second visit would add the base to its offsets again,
    // and a directory pointing back to itself would recurse without end.
    if (!seen.insert(offset).second) malformed("a directory is reached twice");
    if (offset + 2ULL > tags.size()) malformed("a directory lies outside the metadata");
    const std::size_t count = order.get16(&tags[offset]);
    if (offset + 2ULL + count * kEntrySize > tags.size()) malformed("a directory lies outside the metadata");
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* entry = &tags[offset + 2 + i * kEntrySize];
        const std::uint16_t tag = order.get16(entry);
        // Computed in 64 bits, as a count near 2^32 times 8 would wrap. Two SHORTs make 4 bytes
        // and sit in the entry; three make 6 and are kept elsewhere.
        const std::uint64_t size = typeSize(order.get16(entry + 2)) * std::uint64_t{order.get32(entry + 4)};
        const std::uint32_t value = order.get32(entry + 8);
        // Tested before the size, because a directory pointer is itself a 4-byte value and would
        // otherwise be skipped as one kept inside its entry.
        if (isDirectoryTag(tag)) {
            relocate(tags, order, value, base, seen);
        } else if (size <= 4) {
            continue;
        } else if (value + size > tags.size()) {
            malformed("a value lies outside the metadata");
        }
        // The old value had to serve first as an index into `tags`; from here on it counts from
        // the start of the file. With a base of 1002, offset 200 becomes 1202.
        order.put32(entry + 8, value + base);
    }
}

// pread may return fewer bytes than asked for, so it is repeated until `size` bytes are in; a
// return of 0 means the file ended first.
void readAt(int fd, const std::filesystem::path& file, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "read " + file.string());
        if (count == 0) malformed("the file ends inside its first directory");
        done += static_cast<std::size_t>(count);
    }
}

void writeAt(int fd, const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "write " + file.string());
        done += static_cast<std::size_t>(count);
    }
}

}  // namespace

void graftTiffTags(const std::filesystem::path& file, std::span<const std::uint8_t> tags) {
    if (tags.empty()) return;
    // The header takes 8 bytes: byte order and magic number in the first four, the offset of the
    // first directory in the rest. Both are read below without another length check.
    if (tags.size() < 8) malformed("the metadata is not a TIFF");
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.isOpen()) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + file.string());
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    std::array<std::uint8_t, 8> header{};
    if (fileSize < header.size()) malformed("not a classic TIFF");
    readAt(fd.get(), file, header.data(), header.size(), 0);
    const ByteOrder order = orderOf(header.data());
    if (orderOf(tags.data()).little != order.little) malformed("the metadata is in another byte order");

    // The file's first directory: its entries, by tag, and the directory after it.
    const std::uint32_t first = order.get32(&header[4]);
    std::array<std::uint8_t, 2> countBytes{};
    readAt(fd.get(), file, countBytes.data(), countBytes.size(), first);
    const std::size_t count = order.get16(countBytes.data());
    std::vector<std::uint8_t> directory(count * kEntrySize + 4);
    readAt(fd.get(), file, directory.data(), directory.size(), first + 2ULL);
    // The map gives the ascending order needed for the new directory and keeps one entry per tag:
    // a later entry of the same number replaces the earlier one.
    std::map<std::uint16_t, std::array<std::uint8_t, kEntrySize>> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, kEntrySize> entry{};
        std::copy_n(&directory[i * kEntrySize], kEntrySize, entry.begin());
        entries[order.get16(entry.data())] = entry;
    }
    const std::uint32_t next = order.get32(&directory[count * kEntrySize]);

    // The metadata goes after the pixel data (on an even offset, as TIFF wants),
    // and its main directory's entries replace the file's.
    const std::uint64_t base = (fileSize + 1) & ~std::uint64_t{1};
    // Rounds up to an even offset. For a file of 1001 bytes and 301 bytes of metadata, base is
    // 1002 and the merged directory goes to 1304.
    const std::uint64_t mergedAt = (base + tags.size() + 1) & ~std::uint64_t{1};
    // Must pass before base is narrowed to 32 bits for relocate. The 64 is room for added entries;
    // the exact size is checked again once the merged directory exists.
    if (mergedAt + 2 + (count + 64) * kEntrySize + 4 > 0xFFFFFFFFULL) malformed("the file outgrows a classic TIFF");
    std::vector<std::uint8_t> moved(tags.begin(), tags.end());
    const std::uint32_t tagsFirst = order.get32(&moved[4]);
    std::set<std::uint32_t> seen;
    // Has to run before the entries are read: it checks that the directory at tagsFirst lies
    // inside the buffer, and the entries copied below must already carry file offsets.
    relocate(moved, order, tagsFirst, static_cast<std::uint32_t>(base), seen);
    const std::size_t tagsCount = order.get16(&moved[tagsFirst]);
    for (std::size_t i = 0; i < tagsCount; ++i) {
        std::array<std::uint8_t, kEntrySize> entry{};
        std::copy_n(&moved[tagsFirst + 2 + i * kEntrySize], kEntrySize, entry.begin());
        entries[order.get16(entry.data())] = entry;
    }

    // The new first directory, its entries in ascending tag order.
    std::vector<std::uint8_t> merged(2 + entries.size() * kEntrySize + 4);
    order.put16(merged.data(), static_cast<std::uint16_t>(entries.size()));
    std::size_t at = 2;
    for (const auto& [tag, entry] : entries) {
        std::copy(entry.begin(), entry.end(), merged.begin() + static_cast<std::ptrdiff_t>(at));
        at += kEntrySize;
    }
    // Keeps the chain to the file's further directories intact; a following directory in the
    // metadata is not linked.
    order.put32(&merged[at], next);
    if (mergedAt + merged.size() > 0xFFFFFFFFULL) malformed("the file outgrows a classic TIFF");

    // The header pointer is written last, so when one of the two appending writes throws, the file
    // still leads to its old first directory.
    writeAt(fd.get(), file, moved, base);
    writeAt(fd.get(), file, merged, mergedAt);
    std::array<std::uint8_t, 4> pointer{};
    order.put32(pointer.data(), static_cast<std::uint32_t>(mergedAt));
    writeAt(fd.get(), file, pointer, 4);
    // Closed by hand, because a write error may show up only here; release() keeps the
    // descriptor's owner from closing it a second time.
    if (::close(fd.release()) != 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "write " + file.string());
    }
}

}  // namespace kestrum
