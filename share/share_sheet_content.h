#pragma once

#include <optional>
#include <string>
#include <vector>

#include "share/share_model.h"

namespace kestrum {

// What the share sheet shows, as functions of the share model: the views only draw it.

// The action of a button of the sheet.
enum class SheetAction { cancel, finish, signIn, upload, retryFailures };

struct SheetButton {
    std::string title;
    SheetAction action = SheetAction::cancel;
    bool enabled = true;
    bool operator==(const SheetButton&) const = default;
};

// The buttons of a phase, at the right of the bar: the one that Escape presses
// (to the left) and the default one that Return presses (to the right).
struct SheetButtons {
    std::optional<SheetButton> escape;
    std::optional<SheetButton> main;
    bool operator==(const SheetButtons&) const = default;
};
SheetButtons sheetButtons(ShareModel& model);
// What closing the window does: Escape's action, else the default button's.
std::optional<SheetAction> closeAction(ShareModel& model);
// Runs an action on the model (the sign-in one on its sign-in model).
void perform(ShareModel& model, SheetAction action);

// The size summary row of the ready pane.
struct SizeSummary {
    // "Selected so far: 4 MB", "Total size: 4 MB", "Total size: 4 MB → " (while
    // estimating), "Total size: 4 MB → about 1.2 MB".
    std::string text;
    // A spinner and "estimating…" follow the text.
    bool estimating = false;
    // "(70% smaller)" after an estimate, in orange when the estimate is no smaller
    // than the total, else in green.
    std::optional<std::string> change;
    bool changeGrows = false;
    bool operator==(const SizeSummary&) const = default;
};
SizeSummary sizeSummary(const ShareModel& model);

// The "Upload in the background" switch: it shows whether the job goes to the
// main application, and is locked on when removal or a video needs that.
struct BackgroundSwitch {
    bool on = false;
    bool enabled = true;
    std::string note;
    bool operator==(const BackgroundSwitch&) const = default;
};
BackgroundSwitch backgroundSwitch(const ShareModel& model);

// The account menu's "Signed in as ann@example.org": in the ready phase, while
// someone is signed in; none otherwise (the menu is not there).
std::optional<std::string> accountMenuTitle(const ShareModel& model);

// An entry of the folder picker.
struct FolderEntry {
    std::string title;
    std::int64_t id = 0;
    bool operator==(const FolderEntry&) const = default;
};
// "My Files" (0), then each listed folder by its display path, in the listing's order.
std::vector<FolderEntry> folderEntries(const ShareModel& model);

// Which parts of the ready pane are there.
struct ReadyParts {
    bool photoOptions = false;  // the "Photos" row of the conversion options
    bool videoOptions = false;  // the "Videos" row
    bool removal = false;       // the removal switch: something was shared
    bool removalNote = false;
    bool folderName = false;    // the new folder's name field
    bool nameTooShort = false;  // "Folder names need at least 3 characters."
    // The conversion options show with either row.
    bool conversionOptions() const { return photoOptions || videoOptions; }
    bool operator==(const ReadyParts&) const = default;
};
ReadyParts readyParts(const ShareModel& model);

// The hand-off bar: items handed over of those expected, or of 1 when none are.
double handedOverFraction(const ShareModel& model);
// The finished pane's error, only when no item failed (the hand-off failed as a whole).
std::optional<std::string> finishedError(const ShareModel& model);
// "Total size: 12 MB → 4.1 MB" when the upload changed the size.
std::optional<std::string> doneSizeLine(const ShareModel& model);

// Texts of the panes.
inline constexpr std::string_view removalNote =
    "Once each item is safely in Kestrum: files shared from the file manager move to the Trash; photos and videos "
    "shared from a photo app are found in your Pictures and Videos folders and move to the Trash after you confirm. "
    "Files you change after sharing are kept.";
// "2 item(s) couldn't be read and will be skipped."
std::string unreadableItemsLine(std::int64_t count);
// "3 of 10 ready"
std::string handedOverLine(std::int64_t handedOver, std::int64_t expected);
// "3 items are on their way to Trip. Watch progress …"
std::string handedOffText(std::int64_t handedOver, const std::string& destination);
// "3 of 10 done · 2 uploading · …" for the model's run.
std::string uploadCountLine(const ShareModel& model);
// "Uploaded 3 items in 12s"
std::string doneHeadline(std::int64_t uploaded, double elapsed);
// "2 uploaded, 1 failed"
std::string finishedHeadline(std::int64_t uploaded, std::int64_t failed);

}  // namespace kestrum
