#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/typed_error.h"
#include "platform/photos/library_asset.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

// The system photo library's access states, with their values.
enum class LibraryAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

enum class PhotoLibraryErrorCode { userDeclined };
using PhotoLibraryError = TypedError<PhotoLibraryErrorCode>;

// What a deletion did, asset by asset.
struct LibraryDeletion {
    std::vector<std::string> removed;                           // identifiers now in the Trash
    std::vector<std::pair<std::string, TrashError>> failed;     // identifier and why it stayed
};

// The user's photos and videos, looked up by identifier or by when they were
// taken, and removed with the user's consent. Lookups are synchronous and run on
// the calling thread, which must not be the main one.
class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;

    virtual LibraryAuthorization authorizationStatus() const = 0;
    // Asks for access where the system asks; returns the state afterwards.
    virtual LibraryAuthorization requestAuthorization() = 0;

    virtual std::optional<LibraryAsset> asset(const std::string& identifier) = 0;
    // Assets of one type taken within [from, to]; ones without a date never are.
    virtual std::vector<LibraryAsset> assetsTaken(LibraryAsset::TimePoint from, LibraryAsset::TimePoint to,
                                                  LibraryMediaType type) = 0;

    // Asks the user once for all of them, then moves each one that is unchanged
    // since it was found to the Trash. Throws PhotoLibraryError userDeclined when
    // the user says no (nothing is moved then).
    virtual LibraryDeletion deleteAssets(const std::vector<LibraryAsset>& assets) = 0;
};

}  // namespace kestrum
