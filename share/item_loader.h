#pragma once

#include <string>

#include "base/typed_error.h"
#include "core/upload_item.h"
#include "share/item_provider.h"

namespace kestrum {

// Turns one shared item into the upload item the share works with. A regular
// file this process can read is used where it lies: its path is both the file to
// upload and the item's source. Anything else fails with the reason: another
// URI scheme, a folder, or a file that is missing, unreadable, or not a regular
// file (a pipe or a device would block a reader or feed it endless data).
class ItemLoader {
public:
    enum class ErrorCode { unsupported, unreadable, folder };
    using LoadError = TypedError<ErrorCode>;

    // "Unsupported item (<what>)."
    static LoadError unsupported(const std::string& what);
    // "Couldn't read <name>."
    static LoadError unreadable(const std::string& name);
    // "<name> is a folder. Share the files in it instead."
    static LoadError folder(const std::string& name);

    // Throws LoadError. On success writes the "loaded ..." line to the log.
    static UploadItem load(const ItemProvider& provider);

    ItemLoader() = delete;
};

}  // namespace kestrum
