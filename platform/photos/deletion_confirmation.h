#pragma once

#include <vector>

#include "platform/photos/library_asset.h"

namespace kestrum {

// Asks the user before photos and videos leave the library. The application
// answers with a dialog; tests answer with a fake. Called on a worker thread,
// never the main one: it may block until the user has answered.
class DeletionConfirmation {
public:
    virtual ~DeletionConfirmation() = default;

    // True when the user agrees that these go to the Trash.
    virtual bool confirmDeletion(const std::vector<LibraryAsset>& assets) = 0;
};

}  // namespace kestrum
