#include "queue/record_json_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "queue/record_json.h"

namespace kestrum {

namespace {

using Json = nlohmann::json;

bool contains(std::span<const std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A document made from parse events, as a document parser makes it: a key that
// repeats keeps its last value.
class DocumentBuilder {
public:
    void value(Json&& value) { put(std::move(value)); }
    void open(bool array) { open_.push_back(put(array ? Json::array() : Json::object())); }
    void close() { open_.pop_back(); }
    void key(std::string key) { key_ = std::move(key); }
    Json take() { return std::move(root_); }

private:
    // Where the value went; a container that is open is never moved, as nothing is
    // added to the container holding it until it closes.
    Json* put(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        Json& slot = container[key_];
        slot = std::move(value);
        return &slot;
    }

    Json root_;
    std::vector<Json*> open_;
    std::string key_;
};

// The parser's events, sent to the document of the rest of the record, to the
// current list item's document, or nowhere (a value of a key not read).
class Handler {
public:
    Handler(const RecordJsonReader::Shape& shape, const std::vector<std::size_t>& listLengths)
        : shape_(shape), listLengths_(listLengths) {}

    // A value of a key not read is dropped before anything is made of it, and a
    // string is moved, never copied: a long one costs its text once.
    bool null() { return dropped() || value(Json(nullptr)); }
    bool boolean(bool value) { return dropped() || this->value(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return dropped() || this->value(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return dropped() || this->value(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        return dropped() || this->value(Json(value));
    }
    bool string(Json::string_t& value) { return dropped() || this->value(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }  // never in a JSON text
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    bool key(Json::string_t& key) {
        if (skipping_) return true;
        if (listDepth_ > 0) {
            item_.key(std::move(key));
        } else if (depth_ == 1 && !contains(shape_.kept, key)) {
            skipNext_ = true;
        } else {
            if (depth_ == 1) recordKey_ = key;
            rest_.key(key);
        }
        return true;
    }

    bool tooDeep() const { return tooDeep_; }
    Json takeRest() { return rest_.take(); }

private:
    // Whether the next value is one not read; the key's mark is used up.
    bool dropped() {
        if (skipping_) return true;
        return std::exchange(skipNext_, false);
    }

    bool value(Json&& value) {
        if (listDepth_ == 0) {
            rest_.value(std::move(value));
        } else if (depth_ == listDepth_) {
            shape_.item(listKey_, std::move(value));
        } else {
            item_.value(std::move(value));
        }
        return true;
    }

    bool open(bool array) {
        if (depth_ == RecordJson::maxDepth) {
            tooDeep_ = true;
            return false;
        }
        // Counted as the outline counts them, read or not.
        const bool atTop = array && (depth_ == 0 || (depth_ == 1 && recordIsObject_));
        const std::size_t expected = atTop && topArrays_ < listLengths_.size() ? listLengths_[topArrays_] : 0;
        if (atTop) ++topArrays_;
        if (depth_ == 0) {
            recordIsObject_ = !array;
            if (array && !contains(shape_.listed, "")) {
                // Not a record of this kind: its content is not kept.
                rest_.value(Json::array());
                skipNext_ = true;
            }
        }
        if (skipping_ || skipNext_) {
            if (!skipping_) skipBase_ = depth_;
            skipping_ = true;
            skipNext_ = false;
        } else if (listDepth_ > 0) {
            if (depth_ == listDepth_) item_ = DocumentBuilder();
            item_.open(array);
        } else if (atTop && contains(shape_.listed, depth_ == 0 ? std::string_view() : recordKey_)) {
            listKey_ = depth_ == 0 ? std::string() : recordKey_;
            rest_.value(Json::array());
            shape_.begin(listKey_, expected);
            listDepth_ = depth_ + 1;
        } else {
            rest_.open(array);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (skipping_) {
            skipping_ = depth_ != skipBase_;
        } else if (listDepth_ == 0) {
            rest_.close();
        } else if (depth_ + 1 == listDepth_) {
            listDepth_ = 0;  // the list ends
        } else {
            item_.close();
            if (depth_ == listDepth_) shape_.item(listKey_, item_.take());
        }
        return true;
    }

    const RecordJsonReader::Shape& shape_;
    const std::vector<std::size_t>& listLengths_;
    DocumentBuilder rest_;
    DocumentBuilder item_;
    std::size_t depth_ = 0;      // containers open
    std::size_t listDepth_ = 0;  // inside a list: the depth of its items' values; else 0
    std::size_t skipBase_ = 0;   // while skipping: the depth where the skipped value began
    std::size_t topArrays_ = 0;
    bool recordIsObject_ = false;
    bool skipNext_ = false;  // the next value is a key's not read
    bool skipping_ = false;
    bool tooDeep_ = false;
    std::string recordKey_;  // the last key of the record's object
    std::string listKey_;
};

}  // namespace

RecordJsonReader::Outcome RecordJsonReader::read(std::string_view text, const Shape& shape, nlohmann::json& rest) {
    const RecordJson::Outline outline = RecordJson::outline(text);
    if (outline.tooDeep) return Outcome::tooDeep;
    Handler handler(shape, outline.topArrayItems);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &handler);
    if (handler.tooDeep()) return Outcome::tooDeep;
    if (!parsed) return Outcome::notJson;
    rest = handler.takeRest();
    return Outcome::read;
}

}  // namespace kestrum
