// kestrum-bench job-record makes and measures a job in a queue of its own: the
// user's queue is never touched, and the job it reads is the job it made.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bench/run_bench.h"
#include "queue/queue_store.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

TEST(JobRecordCommand, MakesAndMeasuresAJobBelowItsOwnDataFolder) {
    testing::QueueHome home;  // the user's own queue, which must stay empty
    const auto data = home.outside() / "bench data";

    const auto made = testing::runBench({"job-record", "make", data.string(), "250", "--removal"});
    ASSERT_EQ(made.status, 0) << made.errors;
    EXPECT_NE(made.output.find("made: 250 files, record "), std::string::npos) << made.output;
    EXPECT_FALSE(std::filesystem::exists(home.queue()));

    const auto measured = testing::runBench({"job-record", "load", data.string()});
    ASSERT_EQ(measured.status, 0) << measured.errors;
    EXPECT_NE(measured.output.find("record: 1 jobs, 250 files, "), std::string::npos) << measured.output;
    for (const char* step : {"\nload: wall ", "\nsave: wall "}) {
        EXPECT_NE(measured.output.find(step), std::string::npos) << measured.output;
    }
    EXPECT_FALSE(std::filesystem::exists(home.queue()));

    // With --staged, a job that can run: each file's staged copy is where its record says.
    const auto runnable = home.outside() / "runnable data";
    const auto staged = testing::runBench({"job-record", "make", runnable.string(), "3", "--staged"});
    ASSERT_EQ(staged.status, 0) << staged.errors;
    {
        const testing::ScopedEnv dataHome("XDG_DATA_HOME", runnable.string());
        const auto jobs = QueueStore::loadAll();
        ASSERT_EQ(jobs.size(), 1u);
        ASSERT_EQ(jobs[0].files.size(), 3u);
        for (const auto& file : jobs[0].files) {
            EXPECT_EQ(std::filesystem::file_size(QueueStore::stagedFile(jobs[0].id, file)), 1024u);
            EXPECT_EQ(file.size, 1024);
        }
    }

    for (const auto& wrong : {std::vector<std::string>{"job-record", "make", data.string(), "0"},
                              std::vector<std::string>{"job-record", "make", data.string(), "3", "--other"},
                              std::vector<std::string>{"job-record", "make", data.string()},
                              std::vector<std::string>{"job-record", "load"}}) {
        EXPECT_EQ(testing::runBench(wrong).status, 2) << wrong.back();
    }
    EXPECT_EQ(testing::runBench({"job-record", "load", (home.outside() / "empty").string()}).status, 1);
}

}  // namespace
}  // namespace kestrum
