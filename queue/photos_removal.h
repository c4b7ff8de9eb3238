#pragma once

#include <vector>

#include "platform/photos/photo_library.h"
#include "queue/photos_match.h"
#include "queue/photos_removal_result.h"

namespace kestrum {

class DeletionConfirmation;

// Removing shared photos and videos from the library once their upload is done:
//   1. nothing to remove: an empty result, nothing asked;
//   2. access to the library is asked for and logged ("Photos access: ..."); when
//      it is neither authorized nor limited, nothing is removed and every record
//      counts as not found;
//   3. each record's asset is looked up, one after the other, and none is chosen
//      twice; records without one count as not found;
//   4. the chosen assets go in one request: the user confirms them once, and each
//      one still unchanged since it was found moves to the Trash. The user saying
//      no removes nothing and is not an error.
// Blocking: the lookups and the user's answer are waited for on the calling
// thread, which must not be the main one. Never throws.

// The queue runner's Photos action: the user's Pictures and Videos folders,
// deletions confirmed through `confirmation`, files to the Trash by the routes
// originals take. Wired as
// `[&confirmation](const auto& matches) { return removePhotosMatches(matches, confirmation); }`.
PhotosRemovalResult removePhotosMatches(const std::vector<PhotosMatch>& matches, DeletionConfirmation& confirmation);
PhotosRemovalResult removePhotosMatches(const std::vector<PhotosMatch>& matches, PhotoLibrary& library);

}  // namespace kestrum
