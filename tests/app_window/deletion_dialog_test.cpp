/*
 * Exercises a confirmation that one thread asks for and waits on while the user answers in a
 * message box. Each test starts the question on a second thread, waits until the box is announced,
 * then clicks a button or shuts the dialog down and checks what the asking thread got.
 */
#include "app/deletion_dialog.h"

#include <future>
#include <thread>

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::eventually;

// Names count from 0, so assets(2) ends with IMG_1.jpg, the name looked for in the box's details.
std::vector<LibraryAsset> assets(int count) {
    std::vector<LibraryAsset> made;
    for (int i = 0; i < count; ++i) made.push_back({.identifier = "/home/ada/Pictures/IMG_" + std::to_string(i) + ".jpg"});
    return made;
}

// The runner asks from its own thread and waits; the user answers in the dialog.
TEST(DeletionDialog, TheUsersAnswerReachesTheAskingThread) {
    for (const auto& [button, expected] : {std::pair{"Move to Trash", true}, std::pair{"Keep", false}}) {
        DeletionDialog dialog;
        QPointer<QMessageBox> shown;
        QObject::connect(&dialog, &DeletionDialog::dialogShown, [&](QWidget* box) { shown = qobject_cast<QMessageBox*>(box); });
        // The async policy forces a second thread; a deferred task would not ask until get().
        auto answer = std::async(std::launch::async, [&] { return dialog.confirmDeletion(assets(2)); });
        ASSERT_TRUE(eventually([&] { return !shown.isNull(); }));
        EXPECT_EQ(shown->text(), "Move 2 uploaded items from Pictures and Videos to the Trash?");
        EXPECT_TRUE(shown->informativeText().contains("IMG_1.jpg"));
        for (auto* each : shown->buttons()) {
            if (each->text() == button) each->click();
        }
        // This wait runs no Qt events, so the click itself must have released the asking thread.
        // The time limit keeps get() from blocking for good.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), expected) << button;
    }
}

// Quitting answers every open question, and every later one, with no.
TEST(DeletionDialog, ShuttingDownAnswersNo) {
    DeletionDialog dialog;
    bool shown = false;
    QObject::connect(&dialog, &DeletionDialog::dialogShown, [&] { shown = true; });
    auto answer = std::async(std::launch::async, [&] { return dialog.confirmDeletion(assets(1)); });
    ASSERT_TRUE(eventually([&] { return shown; }));
    dialog.shutDown();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    // Asked on the test's own thread, where nobody could click: it has to return without waiting
    // for a box.
    EXPECT_FALSE(dialog.confirmDeletion(assets(1)));
    EXPECT_EQ(DeletionDialog::title(assets(1)), "Move 1 uploaded item from Pictures and Videos to the Trash?");
}

}  // namespace
}  // namespace kestrum
