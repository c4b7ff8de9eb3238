/*
 * Runs the tests, unless startTestProcess returns a status, which ends the process first.
 */
#include <gtest/gtest.h>

#include "support/test_process.h"

int main(int argc, char** argv) {
    if (const auto status = kestrum::testing::startTestProcess(argc, argv)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
