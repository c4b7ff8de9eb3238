/*
 * Picks at most one library asset for each record, has the library delete them in a single call,
 * and sums up the outcome in counts and one message. Access is requested first, then all records
 * are matched, and only then is anything deleted. The overload that takes a confirmation builds a
 * library over the user's folders, which is given the same Trash routes that originals go through.
 */
#include "queue/photos_removal.h"

#include <memory>
#include <set>

#include "core/diagnostics_log.h"
#include "platform/photos/folder_photo_library.h"
#include "queue/error_chain.h"
#include "queue/move_to_trash.h"
#include "queue/photos_matcher.h"

namespace kestrum {

namespace {

const char* const kNoAccess =
    "Kestrum Uploader isn't allowed to change your Pictures and Videos folders, so nothing was removed. Check that "
    "your account can open those folders.";
const char* const kRemovalFailed = "The items couldn't be removed from your Pictures and Videos folders: ";

// No lookup has run at this point, so the count given is simply the number of records.
PhotosRemovalResult refused(const std::vector<PhotosMatch>& matches) {
    return {0, static_cast<int>(matches.size()), true, kNoAccess};
}

}  // namespace

PhotosRemovalResult removePhotosMatches(const std::vector<PhotosMatch>& matches, DeletionConfirmation& confirmation) {
    if (matches.empty()) return {};
    // The routes are made once and kept inside the callable, so they last as long as it does and
    // serve each file it is called for.
    auto library = FolderPhotoLibrary::forUser(confirmation, [routes = TrashRoutes::forUser()](const PinnedFile& file) {
        trashItemWithFallbacks(file, routes);
    });
    if (!library) {
        log("Photos access: before=denied after=denied (no home folder)");
        return refused(matches);
    }
    return removePhotosMatches(matches, *library);
}

PhotosRemovalResult removePhotosMatches(const std::vector<PhotosMatch>& matches, PhotoLibrary& library) {
    if (matches.empty()) return {};
    // Read before the request, which may change it; this value is only logged, and the later one
    // decides.
    const auto before = library.authorizationStatus();
    const auto after = library.requestAuthorization();
    log("Photos access: before=" + authorizationLogName(before) + " after=" + authorizationLogName(after));
    if (after != LibraryAuthorization::authorized && after != LibraryAuthorization::limited) return refused(matches);

    PhotosRemovalResult result;
    std::vector<LibraryAsset> chosen;
    std::set<std::string> excluded;
    for (const auto& match : matches) {
        auto asset = findAsset(library, match, excluded);
        if (!asset) {
            ++result.notFound;
            continue;
        }
        // Keeps a later record from getting the same asset: of two records that fit one picture,
        // the second finds another or counts as not found. It has to come before the move below,
        // which may empty the identifier.
        excluded.insert(asset->identifier);
        chosen.push_back(std::move(*asset));
    }
    // With nothing chosen the library is not asked to delete at all.
    if (chosen.empty()) return result;

    LibraryDeletion deletion;
    try {
        deletion = library.deleteAssets(chosen);
    } catch (const std::exception& error) {
        log(std::string("delete failed: ") + errorChainText(error) + " " + error.what());
        result.declined = true;
        // Declined is set for any exception, but the user's own refusal gets no error text. The
        // cast gives null for other exception types, and those do get one.
        const auto* refusal = dynamic_cast<const PhotoLibraryError*>(&error);
        if (refusal == nullptr || refusal->code() != PhotoLibraryErrorCode::userDeclined) {
            result.error = kRemovalFailed + std::string(error.what());
        }
        return result;
    }
    result.removed = static_cast<int>(deletion.removed.size());
    if (result.removed > 0) {
        log("deleted " + std::to_string(result.removed) + " items from the Pictures and Videos folders");
    }
    for (const auto& [identifier, error] : deletion.failed) {
        log("delete failed: " + errorChainText(error) + " " + error.what());
    }
    // With 3 removed and 2 failed, declined stays false and the text starts "2 couldn't be
    // removed"; with none removed, declined is true and the general message is used. Either way
    // the text gives the first reason only, and the log has them all.
    if (!deletion.failed.empty()) {
        // Each file moves on its own, so some may have gone when others could not.
        const std::string why = deletion.failed.front().second.what();
        result.declined = result.removed == 0;
        result.error = result.removed == 0 ? kRemovalFailed + why
                                           : std::to_string(deletion.failed.size()) + " couldn't be removed: " + why;
    }
    return result;
}

}  // namespace kestrum
