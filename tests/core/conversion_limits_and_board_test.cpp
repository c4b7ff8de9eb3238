#include <gtest/gtest.h>

#include "core/conversion_limits.h"
#include "core/progress_board.h"

namespace kestrum {
namespace {

TEST(ConversionLimits, DefaultImageConcurrency) {
    const int expected[] = {2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 4};
    for (int p = 1; p <= 12; ++p) EXPECT_EQ(defaultImageConcurrency(p), expected[p - 1]) << p;
    auto limits = ConversionLimits::make();
    EXPECT_EQ(limits.video->available(), 1);
    EXPECT_GE(limits.image->available(), 2);
}

TEST(ProgressBoard, UpdateClampsAndKeepsSentWhenAbsent) {
    ProgressBoard board;
    auto id = Uuid::make();
    board.update(id, 1.7, 40);
    EXPECT_EQ(board.snapshot().fractions.at(id), 1.0);
    board.update(id, -0.2);
    auto snap = board.snapshot();
    EXPECT_EQ(snap.fractions.at(id), 0.0);
    EXPECT_EQ(snap.bytesSent, 40);
}

TEST(ProgressBoard, ConversionAndUploadShares) {
    ProgressBoard board;
    auto id = Uuid::make();
    board.reportConversion(id, 1.0);
    EXPECT_EQ(board.snapshot().fractions.at(id), 0.5);
    board.reportUpload(id, 150, 100, 0.5);
    auto snap = board.snapshot();
    EXPECT_EQ(snap.fractions.at(id), 1.0);
    EXPECT_EQ(snap.bytesSent, 100);

    auto empty = Uuid::make();
    board.uploadReporter(empty, 0, true)(0);
    EXPECT_EQ(board.snapshot().fractions.at(empty), 0.5);
}

TEST(ProgressBoard, FinishNeverMovesTheTotalBack) {
    ProgressBoard board;
    auto id = Uuid::make();
    auto other = Uuid::make();
    board.update(id, 0.5, 8);
    board.update(other, 0.5, 5);
    const auto before = board.snapshot().bytesSent;
    board.finish(id, 10);
    EXPECT_EQ(board.snapshot().bytesSent, before + 2);
    board.remove(other);
    EXPECT_EQ(board.snapshot().bytesSent, 10);
    board.remove(Uuid::make());
    EXPECT_EQ(board.snapshot().bytesSent, 10);
    board.reset();
    EXPECT_EQ(board.snapshot().bytesSent, 0);
    EXPECT_TRUE(board.snapshot().fractions.empty());
}

}  // namespace
}  // namespace kestrum
