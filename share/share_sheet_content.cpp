/*
 * Translates the share model's state into the buttons, texts and switch states that the sheet
 * displays. Nothing is stored here: each answer is computed from the model at the time of the
 * call, so a caller has to ask again after the model changes. The buttons of a phase are decided
 * in one place, which closing the window also consults, and a chosen action goes back to the model
 * through perform, the one function here that changes it.
 */
#include "share/share_sheet_content.h"

#include <algorithm>

#include "base/byte_count.h"
#include "share/share_texts.h"

namespace kestrum {

using Phase = ShareModel::Phase;

// The first slot is the button Escape presses, the second the default button for Return. The model
// is taken non-const because its signIn() accessor has no const form.
SheetButtons sheetButtons(ShareModel& model) {
    switch (model.phase()) {
        case Phase::signIn: {
            SignInModel& signIn = model.signIn();
            const char* title = signIn.mode() == SignInModel::Mode::apiKey ? "Connect" : "Sign In";
            return {SheetButton{"Cancel", SheetAction::cancel},
                    SheetButton{title, SheetAction::signIn, signIn.canSubmit()}};
        }
        case Phase::ready:
            return {SheetButton{"Cancel", SheetAction::cancel},
                    SheetButton{"Upload", SheetAction::upload, model.canUpload()}};
        case Phase::handingOff: return {SheetButton{"Cancel", SheetAction::cancel}, std::nullopt};
        case Phase::handedOff:
        case Phase::done: return {std::nullopt, SheetButton{"Done", SheetAction::finish}};
        case Phase::uploading: return {SheetButton{"Stop", SheetAction::cancel}, std::nullopt};
        // Close finishes rather than cancels, so the program exits with status 0 even after
        // failures. The phase can also hold an upload error without failed items, and then there
        // is nothing to retry.
        case Phase::finishedWithErrors:
            return {SheetButton{"Close", SheetAction::finish},
                    SheetButton{"Retry Failed", SheetAction::retryFailures, !model.failures().empty()}};
    }
    return {};
}

// Escape's button wins and the main one is the fallback: closing while uploading cancels, closing
// in the done phase finishes.
std::optional<SheetAction> closeAction(ShareModel& model) {
    const SheetButtons buttons = sheetButtons(model);
    if (buttons.escape) return buttons.escape->action;
    if (buttons.main) return buttons.main->action;
    return std::nullopt;
}

void perform(ShareModel& model, SheetAction action) {
    switch (action) {
        case SheetAction::cancel: model.cancel(); break;
        case SheetAction::finish: model.finish(); break;
        case SheetAction::signIn: model.signIn().submit(); break;
        case SheetAction::upload: model.upload(); break;
        case SheetAction::retryFailures: model.retryFailures(); break;
    }
}

SizeSummary sizeSummary(const ShareModel& model) {
    SizeSummary summary;
    const std::string total = formatByteCount(model.totalBytes());
    const auto& estimate = model.estimatedBytes();
    // There is one kind per shared item, so a lower loaded count, say 2 of 3, means the total is
    // still partial.
    if (model.loadedCount() < static_cast<std::int64_t>(model.kinds().size())) {
        summary.text = "Selected so far: " + total;
    } else if (!model.needsConversion()) {
        summary.text = "Total size: " + total;
    } else if (model.estimating() || !estimate) {
        // A running estimate hides the previous number, which may belong to older settings; the
        // text stops at the arrow and the flag marks the value as pending.
        summary.text = "Total size: " + total + " \u2192 ";
        summary.estimating = true;
    } else {
        summary.text = "Total size: " + total + " \u2192 about " + formatByteCount(*estimate);
        summary.change = sizeChangeText(model.totalBytes(), *estimate);
        // Equal sizes count as growth, but the flag stays false when there is no change text.
        summary.changeGrows = summary.change && *estimate >= model.totalBytes();
    }
    return summary;
}

BackgroundSwitch backgroundSwitch(const ShareModel& model) {
    BackgroundSwitch shown;
    // Shows the road Upload will take, not the stored preference: removal or an FFmpeg video
    // forces the switch on and locks it. When both apply, the note explains removal.
    shown.on = model.mustHandOff();
    shown.enabled = !model.removeAfterUpload() && !model.needsFFmpeg();
    if (model.removeAfterUpload()) {
        shown.note = "Needed to remove items after uploading: Kestrum Uploader finishes the upload and the clean-up "
                     "from the system tray.";
    } else if (model.needsFFmpeg()) {
        shown.note = "Needed for AV1 and WebM: Kestrum Uploader converts and uploads these videos from the system tray.";
    } else if (model.backgroundUploads()) {
        shown.note = "This window closes as soon as the files have been handed over. Progress shows in the system tray.";
    } else {
        shown.note = "This window stays open until every file is uploaded.";
    }
    return shown;
}

std::optional<std::string> accountMenuTitle(const ShareModel& model) {
    const auto label = model.accountLabel();
    if (model.phase() != Phase::ready || !label) return std::nullopt;
    return "Signed in as " + *label;
}

std::vector<FolderEntry> folderEntries(const ShareModel& model) {
    // Id 0 is the model's initial selection, so that entry exists even before the folders are
    // listed.
    std::vector<FolderEntry> entries{{std::string(ShareModel::myFiles), 0}};
    for (const Folder& folder : model.folders()) entries.push_back({folder.path, folder.id});
    return entries;
}

ReadyParts readyParts(const ShareModel& model) {
    ReadyParts parts;
    parts.photoOptions = model.hasImages();
    parts.videoOptions = model.hasVideos();
    parts.removal = !model.kinds().empty();
    parts.removalNote = model.removeAfterUpload();
    parts.folderName = model.useNewFolder();
    // A short name matters only while a new folder is asked for.
    parts.nameTooShort = model.useNewFolder() && model.newFolderNameTooShort();
    return parts;
}

double handedOverFraction(const ShareModel& model) {
    // The floor of 1 avoids dividing by zero: 0 of 0 gives 0, while 2 of 4 gives 0.5.
    return static_cast<double>(model.handedOverCount()) /
           static_cast<double>(std::max<std::int64_t>(model.expectedCount(), 1));
}

std::optional<std::string> finishedError(const ShareModel& model) {
    // Listed failures take precedence over the general upload error.
    return model.failures().empty() ? model.uploadError() : std::nullopt;
}

std::optional<std::string> doneSizeLine(const ShareModel& model) {
    const auto bytes = model.bytesText();
    if (!bytes) return std::nullopt;
    return "Total size: " + *bytes;
}

std::string unreadableItemsLine(std::int64_t count) {
    return std::to_string(count) + " item(s) couldn't be read and will be skipped.";
}

std::string handedOverLine(std::int64_t handedOver, std::int64_t expected) {
    return std::to_string(handedOver) + " of " + std::to_string(expected) + " ready";
}

std::string handedOffText(std::int64_t handedOver, const std::string& destination) {
    // The verb stays plural for one item too.
    return countedNoun(handedOver, "item") + " are on their way to " + destination +
           ". Watch progress from the Kestrum icon in the system tray; you'll get a notification when it's done.";
}

std::string uploadCountLine(const ShareModel& model) {
    // Failed items count as handled: 5 done and 1 failed of 8 passes 6 and 8. The call goes to the
    // five-argument overload, not back into this function.
    return uploadCountLine(model.doneCount() + static_cast<std::int64_t>(model.failures().size()),
                           model.expectedCount(), model.uploadingCount(), model.convertingCount(),
                           model.pendingCount());
}

std::string doneHeadline(std::int64_t uploaded, double elapsed) {
    return "Uploaded " + countedNoun(uploaded, "item") + " in " + durationText(elapsed);
}

// Zero counts are written out too: 3 and 0 give "3 uploaded, 0 failed".
std::string finishedHeadline(std::int64_t uploaded, std::int64_t failed) {
    return std::to_string(uploaded) + " uploaded, " + std::to_string(failed) + " failed";
}

}  // namespace kestrum
