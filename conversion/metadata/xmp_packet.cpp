/*
 * Finds location properties in an XMP packet with a single pass over its XML tokens, then rebuilds
 * the packet without them at its old length. Scanner keeps a stack of open elements and fills a
 * Scan with byte ranges; read turns these into a summary, and withoutLocation turns them into
 * ordered edits. The ranges index the caller's packet directly, so nothing may shift the text
 * between scanning and editing. A packet that fails the scan yields no result at all, never a
 * partial one.
 */
#include "conversion/metadata/xmp_packet.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "conversion/metadata/location_key.h"

namespace kestrum {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '='; }

// Drops the namespace prefix, so "exif:GPSLatitude" is judged as "GPSLatitude" whichever prefix
// the packet binds. A name without a colon is returned whole.
std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Range {
    std::size_t begin;
    std::size_t end;
};

// Everything one pass over the packet finds.
struct Scan {
    bool carriesLocation = false;
    std::vector<Range> removals;  // whole location properties, in order, none nested
    std::optional<Range> guidValue;     // the text of HasExtendedXMP
    std::optional<Range> guidProperty;  // the attribute or element that holds it
};

// Good for one run: position_ only moves forward and is not reset. The views in stack_ point into
// the packet, which must outlive the scanner.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // False when the packet is not well-formed enough to be edited safely.
    bool run(Scan& scan) {
        // A UTF-8 byte-order mark may start the packet; NUL padding may end it.
        if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
        // Only the end is trimmed and the byte-order mark is stepped over, not cut off, so
        // positions still match the original packet.
        std::size_t end = text_.size();
        while (end > position_ && text_[end - 1] == '\0') --end;
        text_ = text_.substr(0, end);
        while (position_ < text_.size()) {
            if (text_[position_] != '<') {
                if (!textNode(scan)) return false;
            } else if (!markup(scan)) {
                return false;
            }
        }
        // An element left open means the packet was cut short or is unbalanced. An empty packet
        // passes, with nothing found.
        return stack_.empty();
    }

private:
    struct Open {
        std::string_view name;
        // Position of the "<" of the start tag, where the removal range begins if the element
        // goes.
        std::size_t start;
        bool removed;      // a location property, or inside one
        bool outermost;    // the location property whose range is removed
        bool guidElement;  // HasExtendedXMP
    };

    bool insideRemoved() const { return !stack_.empty() && stack_.back().removed; }

    // Consumes text up to the next "<" or the end. Outside the root only white space is accepted;
    // directly inside the GUID element, the first run becomes the value.
    bool textNode(Scan& scan) {
        const std::size_t next = std::min(text_.find('<', position_), text_.size());
        const std::string_view run = text_.substr(position_, next - position_);
        if (stack_.empty()) {
            if (!std::all_of(run.begin(), run.end(), isSpace)) return false;
        } else if (stack_.back().guidElement && !scan.guidValue) {
            scan.guidValue = Range{position_, next};
        }
        position_ = next;
        return true;
    }

    bool skipPast(std::string_view terminator) {
        const auto at = text_.find(terminator, position_);
        if (at == std::string_view::npos) return false;
        position_ = at + terminator.size();
        return true;
    }

    // The order of the tests matters: comments and CDATA also begin with "<!", so they must be
    // matched before the general refusal. CDATA is skipped unread and is allowed only inside an
    // element.
    bool markup(Scan& scan) {
        const std::string_view rest = text_.substr(position_);
        if (rest.starts_with("<?")) return skipPast("?>");
        if (rest.starts_with("<!--")) return skipPast("-->");
        if (rest.starts_with("<![CDATA[")) return !stack_.empty() && skipPast("]]>");
        if (rest.starts_with("<!")) return false;  // DOCTYPE and declarations: not in XMP
        if (rest.starts_with("</")) return endTag(scan);
        return startTag(scan);
    }

    std::string_view name() {
        const std::size_t start = position_;
        while (position_ < text_.size() && !isNameEnd(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }

    void skipSpace() {
        while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
    }

    // The closing name must equal the innermost open one, prefix included, so crossed tags such as
    // "<a><b></a>" fail here.
    bool endTag(Scan& scan) {
        position_ += 2;
        const std::string_view closing = name();
        skipSpace();
        if (position_ >= text_.size() || text_[position_] != '>' || stack_.empty() || stack_.back().name != closing) {
            return false;
        }
        ++position_;
        close(scan);
        return true;
    }

    // Called with position_ already past the tag's ">", so the recorded range covers the element
    // from its "<" through its end tag.
    void close(Scan& scan) {
        const Open open = stack_.back();
        stack_.pop_back();
        if (open.outermost) {
            scan.removals.push_back(Range{open.start, position_});
        } else if (open.guidElement && !scan.guidProperty) {
            scan.guidProperty = Range{open.start, position_};
        }
    }

    // Reads a start tag with its attributes. Whether the element itself is a location property is
    // settled before its attributes are read, because attributes of a removed element must not get
    // ranges of their own.
    bool startTag(Scan& scan) {
        const std::size_t start = position_;
        ++position_;
        const std::string_view element = name();
        if (element.empty()) return false;
        const bool outerRemoved = insideRemoved();
        const bool location = isLocationKey(localName(element));
        const bool guidElement = localName(element) == "HasExtendedXMP";
        scan.carriesLocation = scan.carriesLocation || location;
        for (;;) {
            // Taken before the white space, so a removed attribute takes its leading space along:
            // in <a x="1" GPSLatitude="2" y="3"> the result is <a x="1" y="3">, still properly
            // separated.
            const std::size_t attributeStart = position_;
            skipSpace();
            if (position_ >= text_.size()) return false;
            if (text_.substr(position_).starts_with("/>")) {
                position_ += 2;
                // A self-closing element is pushed and closed at once, so it is recorded by the
                // same rules as one with an end tag.
                push(element, start, location, guidElement, outerRemoved);
                close(scan);
                return true;
            }
            if (text_[position_] == '>') {
                ++position_;
                push(element, start, location, guidElement, outerRemoved);
                return true;
            }
            if (position_ == attributeStart) return false;  // attributes need space between them
            const std::string_view attribute = name();
            skipSpace();
            if (attribute.empty() || position_ >= text_.size() || text_[position_] != '=') return false;
            ++position_;
            skipSpace();
            if (position_ >= text_.size() || (text_[position_] != '"' && text_[position_] != '\'')) return false;
            const char quote = text_[position_];
            // Looks only for the matching quote, so ">" or "/>" inside a value does not end the
            // tag.
            const auto close = text_.find(quote, position_ + 1);
            if (close == std::string_view::npos) return false;
            const Range value{position_ + 1, close};
            position_ = close + 1;
            // In a namespace declaration the part after the colon is a prefix, not a property
            // name, so it is not tested as a location key.
            if (attribute.starts_with("xmlns")) continue;
            const std::string_view local = localName(attribute);
            if (isLocationKey(local)) {
                scan.carriesLocation = true;
                // Location is reported in either case, but a range is added only when no removed
                // element already covers this attribute.
                if (!outerRemoved && !location) scan.removals.push_back(Range{attributeStart, position_});
            } else if (local == "HasExtendedXMP" && !scan.guidValue && !outerRemoved && !location) {
                scan.guidValue = value;
                scan.guidProperty = Range{attributeStart, position_};
            }
        }
    }

    // Only the outermost location property is recorded; those inside go with it.
    void push(std::string_view element, std::size_t start, bool location, bool guidElement, bool outerRemoved) {
        const bool removed = location || outerRemoved;
        stack_.push_back(Open{element, start, removed, location && !outerRemoved, guidElement && !removed});
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::vector<Open> stack_;
};

std::optional<Scan> scan(std::string_view packet) {
    Scan result;
    Scanner scanner(packet);
    if (!scanner.run(result)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<XmpPacket::Summary> XmpPacket::read(std::string_view packet) {
    const auto found = scan(packet);
    if (!found) return std::nullopt;
    Summary summary;
    summary.carriesLocation = found->carriesLocation;
    if (found->guidValue) {
        // The raw characters between the quotes or tags; entities are not resolved.
        summary.extendedGuid = std::string(packet.substr(found->guidValue->begin,
                                                         found->guidValue->end - found->guidValue->begin));
    }
    return summary;
}

std::optional<std::string> XmpPacket::withoutLocation(std::string_view packet) {
    return withoutLocation(packet, ExtendedGuidChange{});
}

std::optional<std::string> XmpPacket::withoutLocation(std::string_view packet, const ExtendedGuidChange& change) {
    auto found = scan(packet);
    if (!found) return std::nullopt;
    // The edits in order: removed ranges, and the GUID's value or property.
    std::vector<std::pair<Range, std::string>> edits;
    for (const Range& range : found->removals) edits.emplace_back(range, std::string());
    if (change.action == ExtendedGuidChange::Action::replace && found->guidValue) {
        edits.emplace_back(*found->guidValue, change.guid);
    } else if (change.action == ExtendedGuidChange::Action::remove && found->guidProperty) {
        edits.emplace_back(*found->guidProperty, std::string());
    }
    // The GUID edit was appended last but may lie before some removals, and the copy loop below
    // needs ascending positions.
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
    std::string out;
    std::size_t position = 0;
    for (const auto& [range, replacement] : edits) {
        // Happens when a GUID element holds a location property and is itself removed: with ranges
        // 10 to 60 and 20 to 30, the second begins before position 60.
        if (range.begin < position) return std::nullopt;  // nested edits: not expected, not guessed at
        out.append(packet.substr(position, range.begin - position));
        out.append(replacement);
        position = range.end;
    }
    out.append(packet.substr(position));
    // Only a replacement GUID longer than the old one can cause this, when the removals do not
    // free enough room.
    if (out.size() > packet.size()) return std::nullopt;
    // Pad where a packet keeps its padding: before the closing "<?xpacket end".
    const std::size_t padding = packet.size() - out.size();
    auto at = out.rfind("<?xpacket end");
    // Without the closing instruction, the spaces go ahead of any trailing NULs. Placed after
    // them, they would leave NULs in the middle of the text, which run would then refuse.
    if (at == std::string::npos) {
        at = out.size();
        while (at > 0 && out[at - 1] == '\0') --at;
    }
    out.insert(at, padding, ' ');
    return out;
}

}  // namespace kestrum
