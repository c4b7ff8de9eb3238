/*
 * Checks one shared item step by step and throws a LoadError at the first check it fails, with
 * three small builders supplying the messages. Only an item that passes them all becomes an
 * UploadItem, gets its source path and is logged.
 */
#include "share/item_loader.h"

#include <system_error>

#include "core/diagnostics_log.h"
#include "platform/files/file_types.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

ItemLoader::LoadError ItemLoader::unsupported(const std::string& what) {
    return LoadError(ErrorCode::unsupported, "Unsupported item (" + what + ").");
}

ItemLoader::LoadError ItemLoader::unreadable(const std::string& name) {
    return LoadError(ErrorCode::unreadable, "Couldn't read " + name + ".");
}

ItemLoader::LoadError ItemLoader::folder(const std::string& name) {
    return LoadError(ErrorCode::folder, name + " is a folder. Share the files in it instead.");
}

UploadItem ItemLoader::load(const ItemProvider& provider) {
    if (!provider.path) throw unsupported(provider.argument);
    const std::string name = provider.name();
    std::error_code error;
    // This form reports failure through the error code instead of throwing. It follows symbolic
    // links, so a link to a regular file passes.
    const auto status = std::filesystem::status(*provider.path, error);
    // Tested before the regular-file check, which would otherwise report a folder as unreadable.
    if (!error && std::filesystem::is_directory(status)) throw folder(name);
    if (error || !std::filesystem::is_regular_file(status)) throw unreadable(name);
    UploadItem item;
    try {
        item = UploadItem::forFile(*provider.path, name);
    } catch (const FileError&) {
        // Callers are promised a LoadError, so the file layer's own error is translated.
        throw unreadable(name);
    }
    item.sourceURL = *provider.path;

    // An extension without a known type only leaves the logged list empty; the load still
    // succeeds.
    const auto type = fileTypeForExtension(item.fileExtension());
    const std::string types = type ? "[\"" + std::string(type->typeIdentifier) + "\"]" : "[]";
    log("loaded " + item.name + " (" + std::to_string(item.size) + " bytes) types=" + types +
        " source=" + item.fileURL.filename().string());
    return item;
}

}  // namespace kestrum
