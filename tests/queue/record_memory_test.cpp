// What loading and saving a large job hold at their peak, counted at operator new:
// a small multiple of the job's record, never a document of the whole job.
#include <regex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "queue/queue_store.h"
#include "support/allocation_count.h"
#include "support/queue_home.h"

namespace kestrum {
namespace {

using testing::peakBytesOf;

QueuedFile fileNamed(const std::string& name, bool withOriginal) {
    QueuedFile file;
    file.id = Uuid::make();
    file.path = QueuedFile::stagedPath(file.id, name);
    file.name = name;
    file.size = 2'345'678;
    if (withOriginal) {
        const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'552'200));
        file.original = OriginalFile{"/home/user/Pictures/Trip/" + name, file.size, time,
                                     OriginalFile::Identity{2049, 1'234'567, time, time}};
    }
    return file;
}

TEST(RecordMemory, LoadingOrSavingAJobHoldsASmallMultipleOfItsRecord) {
    struct Case {
        const char* what;
        const char* name;
        bool withOriginal;
    };
    const Case cases[] = {
        {"short names", "a.jpg", false},
        {"camera names with their originals", "IMG_20240501_083000.HEIC", true},
    };
    for (const auto& c : cases) {
        testing::QueueHome home;
        QueuedJob job = home.makeJob(0, false);
        job.removeFromPhotos = c.withOriginal;
        for (int i = 0; i < 20'000; ++i) job.files.push_back(fileNamed(std::to_string(i) + c.name, c.withOriginal));
        job.originalCount = static_cast<std::int64_t>(job.files.size());

        const std::int64_t saving = peakBytesOf([&] { QueueStore::save(job); });
        const auto record = static_cast<std::int64_t>(std::filesystem::file_size(home.jobFolder(job.id) / "job.json"));
        std::vector<QueuedJob> loaded;
        const std::int64_t loading = peakBytesOf([&] { loaded = QueueStore::loadAll(); });
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0], job) << c.what;
        EXPECT_LE(loading, 4 * record) << c.what << ": " << loading << " bytes at the peak of a load of " << record;
        EXPECT_LE(saving, 4 * record) << c.what << ": " << saving << " bytes at the peak of a save of " << record;
    }
}

// A long text in a record costs that text once: the value of a key the reader does
// not know is dropped before anything is made of it, and a string that is kept is
// moved, never copied.
TEST(RecordMemory, ALongStringCostsItsTextOnce) {
    testing::QueueHome home;
    const std::string record = home.makeJob(1, false).encode();
    // Just under a size that the parser's buffers for a text double to, so that a
    // copy would show beside them: those buffers alone hold some 2.6 times the text.
    const std::string long_(15'700'000, 'x');
    const std::pair<const char*, std::string> cases[] = {
        {"a key not read", "{\"comment\":\"" + long_ + "\"," + record.substr(1)},
        {"a destination", std::regex_replace(record, std::regex("\"destinationName\":\"[^\"]*\""),
                                             "\"destinationName\":\"" + long_ + "\"")},
    };
    for (const auto& [what, text] : cases) {
        QueuedJobReading reading;
        const std::int64_t peak = peakBytesOf([&] { reading = QueuedJob::read(text); });
        ASSERT_TRUE(reading.job) << what;
        EXPECT_LT(peak, static_cast<std::int64_t>(long_.size()) * 14 / 5)
            << what << ": " << peak << " bytes at the peak for a text of " << long_.size();
    }
}

}  // namespace
}  // namespace kestrum
