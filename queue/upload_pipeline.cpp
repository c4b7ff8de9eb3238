#include "queue/upload_pipeline.h"

#include <exception>
#include <string>
#include <tuple>

#include "base/task_group.h"
#include "conversion/conversion_step.h"
#include "core/kestrum_error.h"
#include "platform/files/directory.h"

namespace kestrum::UploadPipeline {

namespace {

// A converter's output folder, "converted-<UUID>" directly below the work folder:
// deleted through the work folder, never following a link.
void removeConverted(const UploadContext& context, const std::optional<std::filesystem::path>& folder) {
    if (!folder || folder->parent_path() != context.workDirectory) return;
    try {
        if (const auto work = Directory::openIfPresent(context.workDirectory)) {
            work->removeTree(folder->filename().string());
        }
    } catch (const std::exception&) {
        // Ignored: the job's "converted" folder goes with the job.
    }
}

bool isUnauthorized(const std::exception& error) {
    const auto* service = dynamic_cast<const KestrumError*>(&error);
    return service != nullptr && service->code() == KestrumErrorCode::unauthorized;
}

// The original format with the location removed: what is left when the asked
// conversion fails and the location must not be uploaded.
ConversionSettings locationOnly() {
    ConversionSettings settings;
    settings.removeLocation = true;
    return settings;
}

bool asksMoreThanLocation(ConversionStep::Kind kind, const ConversionSettings& settings) {
    return kind == ConversionStep::Kind::photo ? !settings.image.isOriginal() : !settings.video.isOriginal();
}

// A staged copy is read through the path of its open descriptor, whose last part is a
// number: what the readers say of it names the user's file instead.
std::string namedAsItem(std::string text, const UploadItem& source, const UploadItem& item) {
    if (source.fileURL == item.fileURL) return text;
    const std::string read = "\u201C" + source.fileURL.filename().string() + "\u201D";
    const std::string named = "\u201C" + item.name + "\u201D";
    for (auto at = text.find(read); at != std::string::npos; at = text.find(read, at + named.size())) {
        text.replace(at, read.size(), named);
    }
    return text;
}

std::optional<std::string> namedAsItem(const std::optional<std::string>& text, const UploadItem& source,
                                       const UploadItem& item) {
    if (!text) return text;
    return namedAsItem(*text, source, item);
}

}  // namespace

std::string locationNotRemoved(std::string_view itemName, std::string_view description) {
    return std::string(itemName) + " couldn't be converted (" + std::string(description) +
           "), and it was not uploaded because its location data couldn't be removed.";
}

void uploadOne(const UploadItem& item, const UploadContext& context, UploadObserver& observer, std::stop_token stop) {
    if (observer.isAborted()) {
        observer.itemFailed(item, KestrumError::unauthorized().description(), true, std::nullopt);
        return;
    }
    // The copy checked is the copy read: held open from here to the last read.
    UploadItem source = item;
    std::shared_ptr<const void> held;
    if (context.openStagedCopy) {
        try {
            std::tie(source.fileURL, held) = context.openStagedCopy(item);
        } catch (const std::exception& error) {
            observer.itemFailed(item, error.what(), false, std::nullopt);
            return;
        }
    }
    const auto kind = ConversionStep::needed(source, context.conversion);
    observer.itemStarted(item, kind.has_value());
    ProgressBoard& board = *context.board;
    board.update(item.id, 0);

    UploadItem toUpload = source;
    std::optional<std::filesystem::path> convertedFolder;
    std::optional<std::string> note;
    if (kind) {
        auto& limiter = *(*kind == ConversionStep::Kind::video ? context.limits.video : context.limits.image);
        auto convert = [&](const ConversionSettings& settings) {
            LimiterSlot slot(limiter);
            // A slot that comes free after a pause starts no new work.
            if (stop.stop_requested()) {
                ConversionStep::Outcome stopped;
                stopped.failed = stopped.cancelled = true;
                return stopped;
            }
            // A photo's conversion is not the file's child: a stop does not cut it
            // short, the file waits for it. A video's is.
            const bool video = *kind == ConversionStep::Kind::video;
            auto outcome =
                ConversionStep::run(*context.converter, *kind, source, settings, context.workDirectory,
                                    video ? board.conversionReporter(item.id) : MediaConverter::Progress{},
                                    video ? stop : std::stop_token{});
            outcome.note = namedAsItem(outcome.note, source, item);
            outcome.failure = namedAsItem(outcome.failure, source, item);
            return outcome;
        };
        auto outcome = convert(context.conversion);
        if (outcome.failed && !outcome.cancelled && !stop.stop_requested() && context.conversion.removeLocation) {
            note = outcome.note;
            auto stripped = asksMoreThanLocation(*kind, context.conversion) ? convert(locationOnly()) : outcome;
            if (stripped.failed && !stripped.cancelled && !stop.stop_requested()) {
                observer.itemFailed(item, locationNotRemoved(item.name, outcome.failure.value_or("")), false,
                                    note);
                return;
            }
            outcome = stripped;
        }
        if (outcome.cancelled || (outcome.failed && stop.stop_requested())) return;
        if (!note) note = outcome.note;
        if (outcome.converted) {
            toUpload = *outcome.converted;
            convertedFolder = toUpload.fileURL.parent_path();
        }
        board.update(item.id, 0.5);
        observer.itemUploading(item.id, toUpload.name);
    }

    try {
        context.upload(toUpload, context.parentID, board.uploadReporter(item.id, toUpload.size, kind.has_value()),
                       stop);
    } catch (const std::exception& error) {
        board.remove(item.id);
        removeConverted(context, convertedFolder);
        // Whatever a stopped transfer threw, the file's own token says it was stopped.
        if (stop.stop_requested()) return;
        observer.itemFailed(item, namedAsItem(std::string(error.what()), source, item), isUnauthorized(error), note);
        return;
    }
    board.update(item.id, 1.0, toUpload.size);
    board.finish(item.id, toUpload.size);
    removeConverted(context, convertedFolder);
    observer.itemSucceeded(item, toUpload, note);
    // Only once the owner has recorded it: a crash before this point leaves the
    // staged copy, never a success without its record.
    if (context.releaseStagedCopy) context.releaseStagedCopy(item);
}

void runUploads(UploadItemStream& items, const UploadContext& context, UploadObserver& observer,
                std::stop_token stop) {
    TaskGroup<bool> files(filesAtOnce, stop);
    while (auto item = items.next(stop)) {
        if (stop.stop_requested()) break;
        files.spawn([&, item = std::move(*item)](std::stop_token token) {
            uploadOne(item, context, observer, token);
            return true;
        });
    }
    while (files.next()) {
    }
}

}  // namespace kestrum::UploadPipeline
