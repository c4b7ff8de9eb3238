#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// An XMP packet read as XML tokens, without a full XML parser: enough to find and
// remove location properties (by the rule of isLocationKey, as elements with all
// they hold or as attributes) and to read or change the GUID that points to a
// JPEG's extended XMP (xmpNote:HasExtendedXMP). A DOCTYPE, unbalanced tags or text
// outside the root make the packet unparseable.
class XmpPacket {
public:
    struct Summary {
        bool carriesLocation = false;
        // The value of HasExtendedXMP, when the packet has one.
        std::optional<std::string> extendedGuid;
    };

    // None when the packet cannot be parsed.
    static std::optional<Summary> read(std::string_view packet);

    // What becomes of HasExtendedXMP in a rewritten packet.
    struct ExtendedGuidChange {
        enum class Action { keep, replace, remove };
        Action action = Action::keep;
        std::string guid;  // for replace
    };

    // The packet without its location properties, with HasExtendedXMP changed as
    // asked, and padded with spaces (before the closing processing instruction
    // when there is one) to exactly its old length, so that whatever holds it
    // keeps its size. None when the packet cannot be parsed or would grow.
    static std::optional<std::string> withoutLocation(std::string_view packet, const ExtendedGuidChange& change);
    static std::optional<std::string> withoutLocation(std::string_view packet);

    XmpPacket() = delete;
};

}  // namespace kestrum
