// What the share sheet shows and does, as functions of the share model.
#include "share/share_sheet_content.h"

#include <gtest/gtest.h>

#include "support/share_fixture.h"

// A case names only the fields of a run it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

using Phase = ShareModel::Phase;
using testing::ShareFixture;

// The failure's own id and the item's id are two fresh values, so two failures of one name stay
// distinct. The item's other fields keep their defaults: a case built on this can count on the
// name and the message and nothing more.
ShareModel::Failure failure(const std::string& name, const std::string& message) {
    UploadItem item;
    item.id = Uuid::make();
    item.name = name;
    return {Uuid::make(), item, message};
}

// A fixture of its own per phase keeps one case from colouring the next. The phase is set
// directly, without a run behind it, so what depends on a run's results shows its empty state:
// Retry Failed comes out disabled because no failure was recorded.
TEST(ShareSheetContent, TheButtonsOfEachPhase) {
    using Buttons = SheetButtons;
    using Button = SheetButton;
    // Cancel looks the same in two phases, so it is made once. The third field, whether the button
    // can be pressed, is left at its default here and spelled out in the rows where it matters.
    const Button cancel{"Cancel", SheetAction::cancel};
    // In each pair the button for Escape comes first and the default button second; nullopt means
    // that the phase has no such button.
    const std::pair<Phase, Buttons> cases[] = {
        {Phase::ready, {cancel, Button{"Upload", SheetAction::upload, true}}},
        {Phase::handingOff, {cancel, std::nullopt}},
        {Phase::handedOff, {std::nullopt, Button{"Done", SheetAction::finish}}},
        {Phase::uploading, {Button{"Stop", SheetAction::cancel}, std::nullopt}},
        {Phase::done, {std::nullopt, Button{"Done", SheetAction::finish}}},
        {Phase::finishedWithErrors,
         {Button{"Close", SheetAction::finish}, Button{"Retry Failed", SheetAction::retryFailures, false}}},
    };
    // The comparison takes in title, action and enabled state at once. The phase is printed as a
    // number, because a scoped enum does not stream by itself.
    for (const auto& [phase, buttons] : cases) {
        ShareFixture f;
        f.startLoaded({"a.jpg"});
        ShareModelTestAccess::setPhase(*f.model, phase);
        EXPECT_EQ(sheetButtons(*f.model), buttons) << static_cast<int>(phase);
        // Closing the window does what Escape does, else what the default button does.
        const auto& expected = buttons.escape ? buttons.escape : buttons.main;
        // Each row has at least one of the two buttons, so `expected` holds a value. A new row
        // with neither would dereference an empty optional here.
        EXPECT_EQ(closeAction(*f.model), expected->action) << static_cast<int>(phase);
    }

    // Retry Failed is there to press once something failed.
    ShareFixture failed;
    failed.startLoaded({"a.jpg"});
    // Unlike setting the phase alone, this also hands the model a run's results, and a single
    // failure is enough to enable the button.
    failed.show(Phase::finishedWithErrors, {.failures = {failure("a.jpg", "Boom")}});
    EXPECT_TRUE(sheetButtons(*failed.model).main->enabled);

    // Upload waits for a long enough name of the new folder.
    ShareFixture naming;
    naming.startLoaded({"a.jpg"});
    naming.model->setUseNewFolder(true);
    // The length counts without the blanks around the name: " ab " is four characters long but
    // counts as two, which is below the minimum of three, while " abc " below counts as three and
    // passes.
    naming.model->setNewFolderName(" ab ");
    EXPECT_FALSE(sheetButtons(*naming.model).main->enabled);
    EXPECT_TRUE(naming.model->newFolderNameTooShort());
    naming.model->setNewFolderName(" abc ");
    EXPECT_TRUE(sheetButtons(*naming.model).main->enabled);
    EXPECT_FALSE(naming.model->newFolderNameTooShort());
}

TEST(ShareSheetContent, TheSignInButtonFollowsTheForm) {
    // Starting signed out makes the model stop at the sign-in phase instead of going on to ready.
    ShareFixture f(false);
    f.startLoaded({"a.jpg"});
    ASSERT_EQ(f.model->phase(), Phase::signIn);
    EXPECT_EQ(sheetButtons(*f.model),
              (SheetButtons{SheetButton{"Cancel", SheetAction::cancel}, SheetButton{"Sign In", SheetAction::signIn, false}}));
    SignInModel& signIn = f.model->signIn();
    signIn.setEmail("ada@example.org");
    signIn.setPassword("secret");
    EXPECT_TRUE(sheetButtons(*f.model).main->enabled);
    // Switching to the API key renames the button and judges it by the key field alone. That field
    // is still empty, so the button is disabled although e-mail and password are filled in.
    signIn.toggleMode();
    EXPECT_EQ(sheetButtons(*f.model).main, (SheetButton{"Connect", SheetAction::signIn, false}));

    // Pressed, the sign-in goes out; once it succeeds the share is ready.
    signIn.setApiKey("new-key");
    perform(*f.model, SheetAction::signIn);
    // The worker has to finish before the drain can bring its outcome to the model; the stored key
    // is looked at last, once the phase shows that the sign-in succeeded.
    signIn.waitForWorker();
    f.drainUntil([&] { return f.model->phase() == Phase::ready; });
    EXPECT_EQ(f.keyring->stored(), "new-key");
}

// Cancel and finish are seen through the fixture's counters, upload through its list of roads
// taken. Each action gets a fresh share, since performing one can move the model on to another
// state.
TEST(ShareSheetContent, ActionsReachTheModel) {
    ShareFixture cancelled;
    cancelled.startLoaded({"a.jpg"});
    perform(*cancelled.model, SheetAction::cancel);
    EXPECT_EQ(cancelled.cancels, 1);

    ShareFixture finished;
    finished.startLoaded({"a.jpg"});
    finished.show(Phase::done);
    perform(*finished.model, SheetAction::finish);
    EXPECT_EQ(finished.finishes, 1);

    ShareFixture uploaded;
    uploaded.startLoaded({"a.jpg"});
    perform(*uploaded.model, SheetAction::upload);
    // The road is taken once the credential has been read, so the list may be looked at only after
    // this wait. The size is asserted first because indexing an empty vector is undefined.
    uploaded.waitForCredential();
    ASSERT_EQ(uploaded.roads.taken.size(), 1u);
    // Background uploads were not switched on, so the upload runs in the share itself.
    EXPECT_EQ(uploaded.roads.taken[0].road, "here");
}

TEST(ShareSheetContent, RetryUploadsTheFailedItemsOnly) {
    ShareFixture f;
    f.startLoaded({"a.jpg", "b.jpg", "c.jpg", "d.mov"});
    // Nothing failed: nothing to retry.
    f.show(Phase::done, {.uploadedCount = 4});
    // Called on the model directly, past the button, to show that the model guards itself: without
    // failures it takes no road and leaves the retry count unset.
    f.model->retryFailures();
    EXPECT_TRUE(f.roads.taken.empty());
    EXPECT_EQ(f.model->retryCount(), std::nullopt);

    f.show(Phase::finishedWithErrors, {.failures = {failure("d.mov", "Boom"), failure("b.jpg", "Bang")},
                                       .uploadedCount = 2});
    // The folder is picked after the failed run. The request must carry this choice, so a retry
    // reads the selection at the moment it starts.
    f.model->setSelectedFolderID(2);
    perform(*f.model, SheetAction::retryFailures);
    f.waitForCredential();
    ASSERT_EQ(f.roads.taken.size(), 1u);
    EXPECT_EQ(f.roads.taken[0].road, "retry");
    // The names come in the order of the failures, d.mov before b.jpg, and not in the order in
    // which the items were shared.
    EXPECT_EQ(f.roads.taken[0].retried, (std::vector<std::string>{"d.mov", "b.jpg"}));
    EXPECT_EQ(f.roads.taken[0].request.folderID, 2);
    EXPECT_EQ(f.model->retryCount(), 2);
    // From here on the retry count stands in for the number of loaded items: 2 are expected, not
    // 4. Progress lines and bars count against this number.
    EXPECT_EQ(f.model->expectedCount(), 2);

    // Signed out in the meantime: nothing happens.
    ShareFixture signedOut;
    signedOut.startLoaded({"a.jpg"});
    signedOut.show(Phase::finishedWithErrors, {.failures = {failure("a.jpg", "Boom")}});
    // Taking the credential away leaves the failures in place, so the missing sign-in is the one
    // reason why nothing starts.
    signedOut.keyring->remove();
    signedOut.model->retryFailures();
    // Without this wait the list would be empty merely because the retry had not got that far, and
    // the check would prove nothing. The retry count has to stay unset too, or later counts would
    // be taken against a retry that never ran.
    signedOut.waitForCredential();
    EXPECT_TRUE(signedOut.roads.taken.empty());
    EXPECT_EQ(signedOut.model->retryCount(), std::nullopt);
}

// Sets the image part alone; the video settings stay at their defaults. The size summary needs no
// more than a photo format that calls for converting.
ConversionSettings photosTo(ImageFormat format) {
    ConversionSettings settings;
    settings.image = {format, QualityLevel::medium, 2048, 0.85};
    return settings;
}

TEST(ShareSheetContent, SizeSummaryFromLoadingToTheEstimate) {
    ShareFixture f;
    // Sizes are shown in decimal units, so two files of 1'000'000 bytes make exactly 2 MB.
    f.sizes = {{"a.jpg", 1'000'000}, {"wait-b.txt", 1'000'000}};
    f.model->start({"/shared/a.jpg", "/shared/wait-b.txt", "/shared/fail-c.jpg"});
    // The names steer the fixture: "wait-" holds an item back until the gate opens and "fail-"
    // makes it fail. A failed item counts as loaded, so 2 here means a.jpg and fail-c.jpg, and the
    // total knows the 1 MB of a.jpg alone.
    f.drainUntil([&] { return f.model->loadedCount() == 2; });
    // While items load, the total grows with every one.
    EXPECT_EQ(sizeSummary(*f.model), (SizeSummary{"Selected so far: 1 MB"}));
    f.openGate();
    f.drainUntil([&] { return f.model->loadedCount() == 3; });
    // Items that failed to load do not count; nothing to convert, no estimate.
    EXPECT_EQ(sizeSummary(*f.model), (SizeSummary{"Total size: 2 MB"}));

    f.model->setConversion(photosTo(ImageFormat::heic));
    // Between the change of settings and the estimate the text ends after the arrow and the busy
    // flag is set, which leaves the rest of the line to a spinner.
    EXPECT_EQ(sizeSummary(*f.model), (SizeSummary{"Total size: 2 MB \u2192 ", true}));

    struct Case {
        std::int64_t estimate;
        SizeSummary shown;
    };
    // The percentage is the change against 2'000'000 bytes: 1'200'000 is 40% less, 5'000'000 is
    // 150% more. 1'992'000 is 0.4% less, which is too little to tell and reads "about the same".
    // The last flag goes by the exact bytes, so it is false for that row and true for an equal or
    // larger estimate.
    const Case cases[] = {
        {1'200'000, {"Total size: 2 MB \u2192 about 1.2 MB", false, "(40% smaller)", false}},
        {1'992'000, {"Total size: 2 MB \u2192 about 2 MB", false, "(about the same)", false}},
        {2'000'000, {"Total size: 2 MB \u2192 about 2 MB", false, "(about the same)", true}},
        {5'000'000, {"Total size: 2 MB \u2192 about 5 MB", false, "(150% larger)", true}},
    };
    for (const auto& c : cases) {
        // The estimate is put in directly, with the busy flag off, so no case has to wait for a
        // real one.
        ShareModelTestAccess::setEstimate(*f.model, c.estimate, false);
        EXPECT_EQ(sizeSummary(*f.model), c.shown) << c.estimate;
    }

    // Only empty files: both sizes, no change to tell.
    ShareFixture empty;
    empty.sizes = {{"a.jpg", 0}};
    empty.model->setConversion(photosTo(ImageFormat::heic));
    empty.startLoaded({"a.jpg"});
    // With an original size of 0 there is nothing to take a percentage of, so the change stays
    // empty and the last flag stays off.
    ShareModelTestAccess::setEstimate(*empty.model, 0, false);
    EXPECT_EQ(sizeSummary(*empty.model), (SizeSummary{"Total size: Zero KB \u2192 about Zero KB"}));
}

TEST(ShareSheetContent, TheBackgroundSwitchIsHeldOnWhenSomethingNeedsIt) {
    // The fields are whether the switch is on, whether the user may change it, and the note below
    // it. Something that needs the background gives on and locked; the user's own choice gives on
    // or off and free.
    const BackgroundSwitch removal{true, false,
                                   "Needed to remove items after uploading: Kestrum Uploader finishes the upload and "
                                   "the clean-up from the system tray."};
    const BackgroundSwitch ffmpeg{true, false,
                                  "Needed for AV1 and WebM: Kestrum Uploader converts and uploads these videos from "
                                  "the system tray."};
    const BackgroundSwitch asked{true, true,
                                 "This window closes as soon as the files have been handed over. Progress shows in "
                                 "the system tray."};
    const BackgroundSwitch off{false, true, "This window stays open until every file is uploaded."};

    ShareFixture f;
    f.startLoaded({"a.jpg", "b.mov"});
    EXPECT_EQ(backgroundSwitch(*f.model), off);
    f.model->setBackgroundUploads(true);
    EXPECT_EQ(backgroundSwitch(*f.model), asked);
    // The user's choice goes back to off first, so that the switch being on afterwards can come
    // from the removal alone.
    f.model->setBackgroundUploads(false);
    f.model->setRemoveAfterUpload(true);
    EXPECT_EQ(backgroundSwitch(*f.model), removal);
    ConversionSettings vp9;
    vp9.video.format = VideoFormat::webmVP9;
    f.model->setConversion(vp9);
    EXPECT_EQ(backgroundSwitch(*f.model), removal) << "removal's note comes first";
    // With the removal gone the video format still holds the switch, so only the note changes.
    f.model->setRemoveAfterUpload(false);
    EXPECT_EQ(backgroundSwitch(*f.model), ffmpeg);
    // Once nothing holds it, it shows the user's own choice again.
    f.model->setConversion({});
    EXPECT_EQ(backgroundSwitch(*f.model), off);
}

// Fields a row does not name are false, so each row also checks what must stay hidden. An empty
// share shows none of these parts, not even the removal; documents alone bring the removal without
// any conversion options.
TEST(ShareSheetContent, TheReadyPaneShowsWhatTheSharedKindsAndTheSwitchesCallFor) {
    struct Case {
        std::vector<std::string> names;
        ReadyParts parts;
    };
    const Case cases[] = {
        {{}, {}},
        {{"notes.pdf", "b.txt"}, {.removal = true}},
        {{"a.jpg", "b.heic"}, {.photoOptions = true, .removal = true}},
        {{"b.mov"}, {.videoOptions = true, .removal = true}},
        {{"a.jpg", "b.mov", "notes.pdf"}, {.photoOptions = true, .videoOptions = true, .removal = true}},
    };
    for (const auto& c : cases) {
        ShareFixture f;
        f.startLoaded(c.names);
        EXPECT_EQ(readyParts(*f.model), c.parts) << c.names.size();
        // The conversion section as a whole is derived: it is there as soon as photos or videos
        // have options.
        EXPECT_EQ(readyParts(*f.model).conversionOptions(), c.parts.photoOptions || c.parts.videoOptions);
    }

    struct Naming {
        bool on;
        std::string name;
        bool tooShort;
    };
    // A name can be too short only while the new folder is switched on: "ab" passes when it is off
    // and fails when it is on. "  ab  " is six characters long but counts as two.
    const Naming namings[] = {{false, "", false},  {false, "ab", false}, {true, "", true},
                              {true, "ab", true},  {true, "  ab  ", true}, {true, "abc", false}};
    ShareFixture f;
    f.startLoaded({"notes.pdf"});
    for (const auto& c : namings) {
        // Both setters run in each round, so one fixture serves the whole table without carrying
        // anything over.
        f.model->setUseNewFolder(c.on);
        f.model->setNewFolderName(c.name);
        const ReadyParts parts = readyParts(*f.model);
        EXPECT_EQ(parts.folderName, c.on) << c.on << " '" << c.name << "'";
        EXPECT_EQ(parts.nameTooShort, c.tooShort) << c.on << " '" << c.name << "'";
    }
    f.model->setRemoveAfterUpload(true);
    EXPECT_TRUE(readyParts(*f.model).removalNote);
    f.model->setRemoveAfterUpload(false);
    EXPECT_FALSE(readyParts(*f.model).removalNote);
}

TEST(ShareSheetContent, TheAccountMenuIsThereOnlyWhenReadyAndSignedIn) {
    struct Case {
        Phase phase;
        bool signedIn;
        std::optional<std::string> email;
        std::optional<std::string> title;
    };
    // The phase and the sign-in are varied separately. The signIn row keeps its credential, which
    // shows that the phase alone hides the menu, and the third row is ready without one. A session
    // with no stored e-mail is named as an API key.
    const Case cases[] = {
        {Phase::ready, true, "ann@example.org", "Signed in as ann@example.org"},
        {Phase::ready, true, std::nullopt, "Signed in as API key"},
        {Phase::ready, false, std::nullopt, std::nullopt},
        {Phase::signIn, true, "ann@example.org", std::nullopt},
        {Phase::handingOff, true, "ann@example.org", std::nullopt},
        {Phase::uploading, true, "ann@example.org", std::nullopt},
        {Phase::done, true, "ann@example.org", std::nullopt},
        {Phase::finishedWithErrors, true, "ann@example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        ShareFixture f(c.signedIn);
        if (c.email) f.settings.setText(SettingsKey::accountEmail, *c.email);
        f.startLoaded({"a.jpg"});
        // Forced after loading, because a signed-out share would otherwise stay in the sign-in
        // phase and never test ready.
        ShareModelTestAccess::setPhase(*f.model, c.phase);
        EXPECT_EQ(accountMenuTitle(*f.model), c.title) << static_cast<int>(c.phase) << " " << c.signedIn;
    }
}

TEST(ShareSheetContent, TheFolderPickerListsMyFilesThenTheDisplayPaths) {
    ShareFixture f;
    // Nothing is drained yet, so the listing has not reached the model when the entries are first
    // read.
    f.model->start({"/shared/a.jpg"});
    // Before the listing arrives, and for a drive without folders: "My Files" alone.
    EXPECT_EQ(folderEntries(*f.model), (std::vector<FolderEntry>{{"My Files", 0}}));
    // Both conditions are needed: a listing that ended without folders would meet the first one
    // alone.
    f.drainUntil([&] { return !f.model->foldersLoading() && !f.model->folders().empty(); });
    // Sorted by display path, not by id: Documents (2) comes before Photos (1). "My Files" always
    // leads and has the id 0.
    const std::vector<FolderEntry> listed{{"My Files", 0}, {"Documents", 2}, {"Photos", 1}, {"Photos / Holidays", 3}};
    EXPECT_EQ(folderEntries(*f.model), listed);
    // A failed listing keeps what was listed.
    ShareModelTestAccess::setFolders(*f.model, f.model->folders(), false, "Couldn't load folders.");
    EXPECT_EQ(folderEntries(*f.model), listed);
    ShareModelTestAccess::setFolders(*f.model, {}, false);
    EXPECT_EQ(folderEntries(*f.model), (std::vector<FolderEntry>{{"My Files", 0}}));
}

TEST(ShareSheetContent, WhatTheResultPanesShow) {
    ShareFixture f;
    f.startLoaded({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});

    // The hand-off bar counts against the items expected, or against 1 when none are.
    struct Handing {
        std::int64_t handedOver;
        std::optional<std::int64_t> expected;  // none: the four loaded items
        double fraction;
    };
    // The retry count is the lever for the number expected; unset, the four loaded items count, so
    // 3 handed over gives 0.75. With 0 expected the divisor becomes 1, which avoids a division by
    // zero: 1 handed over gives a full bar.
    for (const auto& c : {Handing{0, std::nullopt, 0}, Handing{3, std::nullopt, 0.75}, Handing{0, 0, 0},
                          Handing{1, 0, 1}}) {
        f.show(Phase::handingOff, {.handedOverCount = c.handedOver, .retryCount = c.expected});
        EXPECT_DOUBLE_EQ(handedOverFraction(*f.model), c.fraction) << c.handedOver;
    }

    // The error of a hand-off that failed as a whole shows only while nothing failed one by one.
    struct Finished {
        std::optional<std::string> uploadError;
        std::vector<ShareModel::Failure> failures;
        std::optional<std::string> shown;
    };
    const Finished finished[] = {
        {"No space left on device.", {}, "No space left on device."},
        {"No space left on device.", {failure("a.jpg", "Boom")}, std::nullopt},
        {std::nullopt, {failure("a.jpg", "Boom")}, std::nullopt},
    };
    for (const auto& c : finished) {
        f.show(Phase::finishedWithErrors, {.failures = c.failures, .uploadError = c.uploadError});
        EXPECT_EQ(finishedError(*f.model), c.shown) << c.failures.size();
    }

    // The sizes line only when the upload changed the size.
    struct Done {
        std::int64_t original, uploaded;
        std::optional<std::string> line;
    };
    // An uploaded size of 0 gives no line, just like an unchanged one, although 0 does differ from
    // 5'000.
    for (const auto& c : {Done{12'000'000, 4'100'000, "Total size: 12 MB \u2192 4.1 MB"}, Done{5'000, 5'000, std::nullopt},
                          Done{5'000, 0, std::nullopt}}) {
        f.show(Phase::done, {.uploadedCount = 4, .originalBytes = c.original, .uploadedBytes = c.uploaded});
        EXPECT_EQ(doneSizeLine(*f.model), c.line) << c.uploaded;
    }
}

TEST(ShareSheetContent, ResultTexts) {
    EXPECT_EQ(handedOffText(1, "Trip"),
              "1 item are on their way to Trip. Watch progress from the Kestrum icon in the system tray; you'll get a "
              "notification when it's done.");
    // The first 30 characters are enough here, as the rest of the sentence is checked above.
    EXPECT_EQ(handedOffText(0, "My Files").substr(0, 30), "0 items are on their way to My");
    // Times are rounded to whole seconds but never below one: 0.2 reads 1s. The choice of form is
    // made before rounding, so 59.6 stays in seconds and reads 60s, not 1m 0s. 125 splits into 2m
    // 5s.
    EXPECT_EQ(doneHeadline(1, 0.2), "Uploaded 1 item in 1s");
    EXPECT_EQ(doneHeadline(0, 59.6), "Uploaded 0 items in 60s");
    EXPECT_EQ(doneHeadline(12, 125), "Uploaded 12 items in 2m 5s");
    EXPECT_EQ(finishedHeadline(0, 0), "0 uploaded, 0 failed");
    EXPECT_EQ(unreadableItemsLine(1), "1 item(s) couldn't be read and will be skipped.");
    EXPECT_EQ(handedOverLine(3, 10), "3 of 10 ready");
}

TEST(ShareSheetContent, TheCountLineOfARun) {
    ShareFixture f;
    f.model->start({"/shared/a.jpg", "/shared/b.jpg", "/shared/fail-c.jpg", "/shared/d.jpg"});
    // The item that fails to load is among these 4, yet the line below counts against 3, because
    // it can never be uploaded.
    f.drainUntil([&] { return f.model->loadedCount() == 4; });
    const std::string dot = " \u00B7 ";
    // The order of the active items does not matter: uploading is named before converting, and
    // equal stages are added up.
    f.show(Phase::uploading, {.active = {{Uuid::make(), "b.jpg", ShareModel::Stage::converting},
                                         {Uuid::make(), "d.jpg", ShareModel::Stage::converting},
                                         {Uuid::make(), "a.jpg", ShareModel::Stage::uploading}}});
    EXPECT_EQ(uploadCountLine(*f.model), "0 of 3 done" + dot + "1 uploading" + dot + "2 converting");
    // Failures count as finished; a retry counts only its own items.
    f.show(Phase::uploading, {.doneCount = 1, .failures = {failure("b.jpg", "Boom")}, .retryCount = 2});
    EXPECT_EQ(uploadCountLine(*f.model), "2 of 2 done");
}

}  // namespace
}  // namespace kestrum
