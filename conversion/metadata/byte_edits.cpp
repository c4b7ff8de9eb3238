/*
 * Collects replacements of byte runs and then produces the output by walking the input around
 * them. Edits enter through replace(), which keeps the list sorted by offset and free of
 * conflicts; the walk and the size sums rely on that. Offsets always refer to the input, never to
 * the output of earlier edits.
 */
#include "conversion/metadata/byte_edits.h"

#include <algorithm>

#include "conversion/metadata/metadata_rewrite_error.h"

namespace kestrum {

namespace {

// Two runs conflict when they share a byte, or when one is an insertion at a point
// the other touches (the order of the two would be a guess).
bool conflict(const ByteEdit& a, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t end = offset + length;
    const std::uint64_t low = std::max(a.offset, offset);
    const std::uint64_t high = std::min(a.end(), end);
    // With an edit at 10 to 14, a run starting at 14 gives low = high = 14 and is allowed, but an
    // insertion at 14 conflicts.
    if (a.length == 0 || length == 0) return low <= high;
    return low < high;
}

}  // namespace

void ByteEdits::replace(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t> bytes) {
    // An edit that does nothing must not be stored: as a zero-length run it would conflict with
    // real edits touching that point.
    if (length == 0 && bytes.empty()) return;
    // The sum wraps around on overflow, which would make end() lie before the offset and defeat
    // the conflict test.
    if (offset + length < offset) throw MetadataRewriteError::cannotRewrite("a block's length overflows");
    const auto at = std::lower_bound(edits_.begin(), edits_.end(), offset,
                                     [](const ByteEdit& edit, std::uint64_t value) { return edit.offset < value; });
    // Checking the two neighbours is enough, because the list is sorted and free of overlaps: a
    // run that reached a farther edit would meet the nearer one first.
    if ((at != edits_.end() && conflict(*at, offset, length)) ||
        (at != edits_.begin() && conflict(*std::prev(at), offset, length))) {
        throw MetadataRewriteError::cannotRewrite("two blocks share bytes");
    }
    edits_.insert(at, ByteEdit{offset, length, std::move(bytes)});
}

void ByteEdits::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    replace(offset, bytes.size(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void ByteEdits::merge(const ByteEdits& inner, std::uint64_t at) {
    // Going through replace() checks the inner edits against those already made here.
    for (const ByteEdit& edit : inner.edits_) replace(at + edit.offset, edit.length, edit.bytes);
}

bool ByteEdits::changesSizeWithin(std::uint64_t begin, std::uint64_t end) const {
    return std::any_of(edits_.begin(), edits_.end(), [&](const ByteEdit& edit) {
        return !edit.keepsSize() && edit.offset >= begin && edit.offset < end;
    });
}

std::uint64_t ByteEdits::sizeAfter(std::uint64_t inputSize) const {
    std::uint64_t size = inputSize;
    // For 100 input bytes, replacing 10 by 4 gives 94, and inserting 6 more gives 100.
    for (const ByteEdit& edit : edits_) size = size - edit.length + edit.bytes.size();
    return size;
}

void ByteEdits::forEachRun(std::uint64_t inputSize, const std::function<void(std::uint64_t, std::uint64_t)>& copy,
                           const std::function<void(std::span<const std::uint8_t>)>& write) const {
    // The last edit reaches farthest, so this one test covers them all, and it comes before the
    // first callback so that no output is begun.
    if (!edits_.empty() && edits_.back().end() > inputSize) {
        throw MetadataRewriteError::cannotRewrite("an edit lies past the end of the file");
    }
    std::uint64_t position = 0;
    for (const ByteEdit& edit : edits_) {
        if (edit.offset > position) copy(position, edit.offset - position);
        if (!edit.bytes.empty()) write(edit.bytes);
        // Continues behind the replaced input, whatever the size of the new bytes. With 10 input
        // bytes and 2 replaced at offset 3, the calls are copy(0, 3), write, copy(5, 5).
        position = edit.end();
    }
    if (position < inputSize) copy(position, inputSize - position);
}

std::vector<std::uint8_t> ByteEdits::appliedTo(std::span<const std::uint8_t> input) const {
    std::vector<std::uint8_t> output;
    output.reserve(sizeAfter(input.size()));
    forEachRun(
        input.size(),
        [&](std::uint64_t offset, std::uint64_t length) {
            output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(offset),
                          input.begin() + static_cast<std::ptrdiff_t>(offset + length));
        },
        [&](std::span<const std::uint8_t> bytes) { output.insert(output.end(), bytes.begin(), bytes.end()); });
    return output;
}

}  // namespace kestrum
