#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrum {

// One replaced run: `length` input bytes at `offset` give way to `bytes`.
struct ByteEdit {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes;

    std::uint64_t end() const { return offset + length; }
    bool keepsSize() const { return bytes.size() == length; }
    bool operator==(const ByteEdit&) const = default;
};

// A lossless rewrite of a file as the runs it replaces; every other byte of the input
// stays where it is in the output's order. The output can be written by copying the
// input around the edits (forEachRun), so a rewrite never holds two copies of a file.
class ByteEdits {
public:
    // Throws MetadataRewriteError cannotRewrite when the run overlaps an edit already
    // made: two parts of the file claim the same bytes.
    void replace(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t> bytes);
    void remove(std::uint64_t offset, std::uint64_t length) { replace(offset, length, {}); }
    // Same-size replacement at `offset`.
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // The edits of a part of the file that starts at `at`, made relative to that part.
    void merge(const ByteEdits& inner, std::uint64_t at);

    bool empty() const { return edits_.empty(); }
    // In offset order, none overlapping.
    const std::vector<ByteEdit>& list() const { return edits_; }
    // Whether an edit that changes the size starts within [begin, end).
    bool changesSizeWithin(std::uint64_t begin, std::uint64_t end) const;
    std::uint64_t sizeAfter(std::uint64_t inputSize) const;

    // The output in order: `copy(offset, length)` for kept input runs, `write(bytes)`
    // for new bytes. Throws MetadataRewriteError cannotRewrite when an edit lies past
    // the input's end.
    void forEachRun(std::uint64_t inputSize, const std::function<void(std::uint64_t, std::uint64_t)>& copy,
                    const std::function<void(std::span<const std::uint8_t>)>& write) const;
    std::vector<std::uint8_t> appliedTo(std::span<const std::uint8_t> input) const;

private:
    std::vector<ByteEdit> edits_;
};

}  // namespace kestrum
