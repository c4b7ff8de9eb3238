#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrum {

// Reads a queue file's JSON text without a document of the whole of it, which
// would cost some thirty times the text. The items of its long lists (arrays at
// the top of the record, or the record itself when it is an array) are handed
// over one at a time, each as a small document of its own, and only the rest of
// the record is kept as a document, where each such list stands as an empty
// array. Values of keys the reader does not know are dropped as they are parsed,
// before anything is made of them, and strings are moved, never copied. As a
// document would read it: a key that repeats counts as its last value, and a text
// that is not JSON, or nests deeper than RecordJson::maxDepth, is not read.
class RecordJsonReader {
public:
    enum class Outcome { read, notJson, tooDeep };

    struct Shape {
        // The keys of the record's object that are read; "" stands for the record
        // itself where `listed` names it.
        std::span<const std::string_view> kept;
        // Of those, the ones whose arrays are read item by item.
        std::span<const std::string_view> listed;
        // A list of `key` begins (again, for a key that repeats), holding
        // `expected` items as a first pass over the text counted them.
        std::function<void(std::string_view key, std::size_t expected)> begin;
        // One item of the list that began last.
        std::function<void(std::string_view key, nlohmann::json&& item)> item;
    };

    // Fills `rest` with what is not a list item.
    static Outcome read(std::string_view text, const Shape& shape, nlohmann::json& rest);
};

// One list of a record as its items come: made once, at the length the outline
// counted, but never longer than the text could hold of items `shortestItemBytes`
// long (a text of anything else is no record, and is not read); whole while every
// item of it read. A list that begins again (a repeated key) starts anew. A list
// that is not kept checks and counts its items only.
template <class Item>
class RecordList {
public:
    RecordList(std::size_t textBytes, std::size_t shortestItemBytes, bool kept = true)
        : mostItems_(textBytes / shortestItemBytes), kept_(kept) {}

    void begin(std::size_t expected) {
        items_.clear();
        if (kept_) items_.reserve(std::min(expected, mostItems_));
        count_ = 0;
        whole_ = true;
    }
    // `read` turns an item into an Item, or none.
    template <class Read>
    void add(const nlohmann::json& item, Read read) {
        if (!whole_) return;
        auto value = read(item);
        if (!value) {
            whole_ = false;
            return;
        }
        ++count_;
        if (kept_) items_.push_back(std::move(*value));
    }

    bool whole() const { return whole_; }
    std::size_t count() const { return count_; }
    std::vector<Item> take() && { return std::move(items_); }

private:
    std::size_t mostItems_;
    bool kept_;
    std::vector<Item> items_;
    std::size_t count_ = 0;
    bool whole_ = true;
};

}  // namespace kestrum
