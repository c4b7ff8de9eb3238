#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/photos/photo_library.h"
#include "queue/photos_match.h"

namespace kestrum {

// Finds the library asset a shared photo or video came from:
//   1. by the library's identifier, when the record has one and that asset is
//      there and not excluded;
//   2. else, without a capture date, none;
//   3. else among the assets of the record's type taken within 300 s of its date
//      (26 hours when the date may be off by a time zone): the one whose file name
//      without extension is the record's, ignoring case, nearest in time (60 s
//      added for another pixel size; the first on a tie);
//   4. else the only one of the same pixel size (turned or not) taken at the same
//      moment: within a second, or for an inexact date within a second of a whole
//      number of quarter hours away;
//   5. else none.
// Assets in `excluding` (identifiers already chosen for other records) and assets
// without a capture date are never candidates. Writes exactly one log line
// ("match by ...", "no match ..."). Synchronous: runs the library's lookups on
// the calling thread, which must not be the main one.
std::optional<LibraryAsset> findAsset(PhotoLibrary& library, const PhotosMatch& match,
                                      const std::set<std::string>& excluding);

}  // namespace kestrum
