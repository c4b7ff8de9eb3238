/*
 * Pins the exact wording and choices of the menu bar's texts, which are computed from plain values
 * and a JobSummary without any window. Counts choose between singular and plural, missing parts of
 * a job drop out of its sentence, and low speeds give no text at all.
 */
#include "app/menu_bar_texts.h"

#include <gtest/gtest.h>

#include "queue/job_summary.h"

namespace kestrum {
namespace {

using Button = MenuBarTexts::HeaderButton;

// The arguments are running, then paused. Paused wins when both hold, so the button already offers
// to resume.
TEST(MenuBarTexts, HeaderButton) {
    EXPECT_EQ(MenuBarTexts::headerButton(true, false), Button::pause);
    EXPECT_EQ(MenuBarTexts::headerButton(true, true), Button::resume) << "a paused run still winding down";
    EXPECT_EQ(MenuBarTexts::headerButton(false, true), Button::resume);
    EXPECT_EQ(MenuBarTexts::headerButton(false, false), Button::none);
}

TEST(MenuBarTexts, CountsAndPlurals) {
    EXPECT_EQ(MenuBarTexts::pendingTrash(1), "1 uploaded file couldn't be moved to the Trash");
    EXPECT_EQ(MenuBarTexts::pendingTrash(2), "2 uploaded files couldn't be moved to the Trash");
    EXPECT_EQ(MenuBarTexts::waiting(1, true), "1 more upload waiting");
    EXPECT_EQ(MenuBarTexts::waiting(12000, true), "12000 more uploads waiting") << "no grouping";
    EXPECT_EQ(MenuBarTexts::waiting(1, false), "1 upload waiting") << "no job shown above";
    EXPECT_EQ(MenuBarTexts::waiting(2, false), "2 uploads waiting");
    // The first two counts are added before they are set against the total: 3 + 2 gives 5 of 9.
    EXPECT_EQ(MenuBarTexts::progressCount(3, 2, 9), "5 of 9");
    JobSummary job;
    job.destinationName = "Holiday";
    job.originalCount = 3;
    job.filesLeft = 1;
    EXPECT_EQ(MenuBarTexts::failedJob(job), "1 of 3 to Holiday didn't upload");
}

// Of a job whose record cannot be read, what could be read of it.
TEST(MenuBarTexts, AJobThatCannotBeRead) {
    JobSummary job;
    job.state = JobState::unreadable;
    EXPECT_EQ(MenuBarTexts::failedJob(job), "An upload can't be read");
    job.filesLeft = 1;
    EXPECT_EQ(MenuBarTexts::failedJob(job), "An upload of 1 file can't be read");
    job.destinationName = "Holiday";
    job.filesLeft = 40;
    EXPECT_EQ(MenuBarTexts::failedJob(job), "An upload of 40 files to Holiday can't be read");
    // A count of 0 is treated as unknown here, so the sentence leaves the files out instead of
    // saying "0 files".
    job.filesLeft = 0;
    EXPECT_EQ(MenuBarTexts::failedJob(job), "An upload to Holiday can't be read");
}

TEST(MenuBarTexts, SpeedOnlyAboveOneKilobytePerSecond) {
    EXPECT_EQ(MenuBarTexts::speed(0), std::nullopt);
    EXPECT_EQ(MenuBarTexts::speed(1024), std::nullopt);
    // The limit is compared before the fraction is dropped: 1024.5 gives a text, though cut to
    // whole bytes it would be 1024, which gives none.
    const auto above = MenuBarTexts::speed(1024.5);
    ASSERT_TRUE(above.has_value());
    EXPECT_EQ(above->substr(above->size() - 2), "/s");
    EXPECT_EQ(MenuBarTexts::speed(2'500'000.9), MenuBarTexts::speed(2'500'000)) << "whole bytes";
}

TEST(MenuBarTexts, AtMostFourNamesInAscendingOrder) {
    std::map<Uuid, std::string> active;
    // The map is ordered by Uuid, not by name, so namesInFlight has to sort for itself. It must
    // also sort before it cuts to four, or e.jpg could take the place of an earlier name.
    for (const char* name : {"e.jpg", "b.jpg", "a.jpg", "d.jpg", "c.jpg"}) active[Uuid::make()] = name;
    EXPECT_EQ(MenuBarTexts::namesInFlight(active), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_TRUE(MenuBarTexts::namesInFlight({}).empty());
}

}  // namespace
}  // namespace kestrum
