/*
 * Checks the records of an upload queue as JSON text and as values in memory. Most cases start
 * from one minimal job text, change it as text, as JSON or as a decoded value, and compare what
 * decoding or encoding makes of it, so the tests fix the stored format as well as the functions. A
 * second group marks files as uploaded, first on a job directly, then through a running job, then
 * by replaying record lines, and expects the same bookkeeping from each: the file leaves the list,
 * its removal record is kept and the byte totals grow. The tests share no state; the fixture
 * builds a fresh job for each of its cases.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/system/time_text.h"
#include "queue/finished_file.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"
#include "queue/queued_file.h"
#include "queue/queued_job.h"
#include "queue/record_json.h"
#include "queue/running_job.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The parse result is dereferenced unchecked, so pass only literals that are valid ISO 8601; a
// mistyped date here is undefined behaviour, not a failed test.
std::chrono::system_clock::time_point at(const char* iso) { return *parseIso8601(iso); }

// Both identifiers are in upper case on purpose: encoded ids are compared with these constants as
// text, and the staged path test relies on the exact letter case.
const char* const kJobID = "1A2B3C4D-0000-4000-8000-000000000001";
const char* const kFileID = "5E6F7A8B-0000-4000-8000-000000000002";

// The smallest job the share program writes, as JSON.
json minimalJob() {
    // The file's id appears twice, as its id and as the folder in its path. Keep the two the same
    // when editing, because a staged path is valid only inside the folder named after its own
    // file.
    return json::parse(std::string(R"({"id":")") + kJobID + R"(","createdAt":"2024-05-01T08:30:00Z",
        "destinationName":"My Files","conversion":{},"originalCount":1,"needsAttention":false,
        "files":[{"id":")" + kFileID + R"(","path":"files/)" + kFileID + R"(/a.jpg","name":"a.jpg","size":12}]})");
}

TEST(QueuedJob, AbsentFieldsAreLeftOutAndDatesHaveWholeSeconds) {
    auto job = *QueuedJob::decode(minimalJob().dump());
    job.createdAt += 750ms;  // a fraction is dropped when written
    const json written = json::parse(job.encode());
    // The JSON library keeps object keys sorted, so this list is alphabetical whatever order the
    // encoder used. Comparing the whole list also catches an optional field that was written as
    // null instead of being left out.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"conversion", "createdAt", "destinationName", "files", "id",
                                              "needsAttention", "originalCount"}));
    EXPECT_EQ(written["createdAt"], "2024-05-01T08:30:00Z");
    EXPECT_EQ(written["id"], kJobID);
    // Counting the members proves that error, match and original are absent from the text, without
    // naming each of them.
    EXPECT_EQ(written["files"][0].size(), 4u);  // id, path, name, size
    EXPECT_EQ(QueuedJob::decode(job.encode())->createdAt, at("2024-05-01T08:30:00Z"));
}

// A job with every field set.
QueuedJob fullJob() {
    QueuedJob job = *QueuedJob::decode(minimalJob().dump());
    job.folderID = 42;
    job.newFolderName = "Trip";
    job.conversion.image.format = ImageFormat::heic;
    job.conversion.removeLocation = true;
    job.lastError = "It failed.";
    job.needsAttention = true;
    job.removeFromPhotos = false;
    // The first match has every optional field set and the second has none, so one round trip
    // covers both forms. The trash list below does the same with its date, and adds a size of
    // zero, which must not be mistaken for a missing size.
    job.pendingRemovals = std::vector<PhotosMatch>{{"IMG_1", at("2024-01-02T03:04:05Z"), true, false, 4032, 3024,
                                                     "/home/u/Pictures/IMG_1.heic"},
                                                    {"clip", std::nullopt, false, true, std::nullopt, std::nullopt,
                                                     std::nullopt}};
    job.pendingTrash = std::vector<OriginalFile>{{"/home/u/a.jpg", 12, at("2024-01-02T03:04:05Z")}, {"/b", 0, {}}};
    job.originalBytes = 10'000'000;
    job.uploadedBytes = 2'500'000;
    // The one file gets both an original and a match, so the nested forms of the two records are
    // written inside a file as well as in the job's own lists.
    job.files[0].error = "Network down.";
    job.files[0].original = OriginalFile{"/home/u/a.jpg", 12, std::nullopt};
    job.files[0].match = PhotosMatch{"a", std::nullopt, false, false, 1, std::nullopt, std::nullopt};
    return job;
}

TEST(QueuedJob, EveryFieldSurvivesARoundTrip) {
    const QueuedJob job = fullJob();
    // This relies on equality comparing the fields. A field added to a record should also be set
    // in fullJob, otherwise its loss would go unnoticed here: both sides would hold the default.
    EXPECT_EQ(QueuedJob::decode(job.encode()), job);
    // Written item by item, byte for byte as a document of the whole job writes it.
    EXPECT_EQ(json::parse(job.encode()).dump(), job.encode());
}

// A reader takes null as absent; anything missing or of another type makes the
// whole record unreadable.
TEST(QueuedJob, UnreadableRecords) {
    // Each case edits its own fresh copy of the minimal job, so a refusal can come only from that
    // one edit.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool readable;
    };
    // Sizes are judged by value, not by how the number is spelled: 12.0 is a whole number and is
    // read, 12.5 is refused. The other types are strict: text is not converted to a number, nor 0
    // to false. A fault in a nested record refuses the whole job rather than dropping that one
    // item.
    const Case cases[] = {
        {"as written", [](json&) {}, true},
        {"lastError null", [](json& j) { j["lastError"] = nullptr; }, true},
        {"size 12.0", [](json& j) { j["files"][0]["size"] = 12.0; }, true},
        {"date with offset", [](json& j) { j["createdAt"] = "2024-05-01T10:30:00+02:00"; }, true},
        {"no needsAttention", [](json& j) { j.erase("needsAttention"); }, false},
        {"no files", [](json& j) { j.erase("files"); }, false},
        {"files not an array", [](json& j) { j["files"] = json::object(); }, false},
        {"folderID as text", [](json& j) { j["folderID"] = "42"; }, false},
        {"fractional size", [](json& j) { j["files"][0]["size"] = 12.5; }, false},
        {"date not ISO 8601", [](json& j) { j["createdAt"] = "1 May 2024"; }, false},
        {"file id not a UUID", [](json& j) { j["files"][0]["id"] = "x"; }, false},
        {"job id missing", [](json& j) { j.erase("id"); }, false},
        {"conversion not an object", [](json& j) { j["conversion"] = 1; }, false},
        {"original without size", [](json& j) { j["files"][0]["original"] = {{"path", "/a"}}; }, false},
        {"match without isVideo",
         [](json& j) { j["files"][0]["match"] = {{"baseName", "a"}, {"dateIsExact", true}}; }, false},
        {"pendingTrash item bad date",
         [](json& j) { j["pendingTrash"] = {{{"path", "/a"}, {"size", 1}, {"modified", 700000000}}}; }, false},
        {"needsAttention as 0", [](json& j) { j["needsAttention"] = 0; }, false},
    };
    for (const auto& c : cases) {
        json job = minimalJob();
        c.change(job);
        EXPECT_EQ(QueuedJob::decode(job.dump()).has_value(), c.readable) << c.what;
    }
    // Text cut off in the middle and a valid array in place of the job object both give an empty
    // result; neither may throw.
    EXPECT_FALSE(QueuedJob::decode("{\"id\":"));
    EXPECT_FALSE(QueuedJob::decode(minimalJob()["files"].dump()));
}

// Texts that no document shows: repeated keys (the last one counts), unknown keys
// of any shape, and what surrounds the record.
TEST(QueuedJob, RecordTextsReadByTheSameRules) {
    const std::string written = minimalJob().dump();
    // Without its braces the record can have members added before or after its own. That decides
    // which of two equal keys is the last one, and so which one counts.
    const std::string body = written.substr(1, written.size() - 2);  // without its braces
    const std::string file = minimalJob()["files"][0].dump();
    json deep = minimalJob()["files"][0];
    // Eight arrays inside the file object, plus the job object, the files array and the file
    // object, make 11 levels. The case of unknown keys below reaches only 6 and must still be
    // read.
    deep["later"] = json::parse("[[[[[[[[1]]]]]]]]");  // the job's object and files around it: too deep
    const std::string deepFile = deep.dump();
    std::string withEscapedKey = written;
    withEscapedKey.replace(withEscapedKey.find(R"("files")"), 7, R"("fil\u0065s")");
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::size_t> files;  // none: unreadable
    };
    // Order matters for repeated keys. A files list holding a bad entry does no harm when a good
    // list follows, but makes the record unreadable when it comes last, and a last value of null
    // leaves the required list absent. The removal lists are optional, so null is fine for them.
    const Case cases[] = {
        {"files again, empty", "{" + body + R"(,"files":[]})", 0},
        {"files again, null", "{" + body + R"(,"files":null})", std::nullopt},
        {"files null, then as written", R"({"files":null,)" + body + "}", 1},
        {"files twice as many", "{" + body + R"(,"files":[)" + file + "," + file + "]}", 2},
        {"a bad file, then files again", R"({"files":[1],)" + body + "}", 1},
        {"files again with a bad file", "{" + body + R"(,"files":[{}]})", std::nullopt},
        {"a key spelled with an escape", withEscapedKey, 1},
        {"a file that is a number", "{" + body + R"(,"files":[1]})", std::nullopt},
        {"a file that is null", "{" + body + R"(,"files":[null]})", std::nullopt},
        {"removal records null", "{" + body + R"(,"pendingTrash":null,"pendingRemovals":null})", 1},
        {"removal records not arrays", "{" + body + R"(,"pendingTrash":{}})", std::nullopt},
        {"a bad removal record, then none", "{" + body + R"(,"pendingTrash":[1],"pendingTrash":[]})", 1},
        {"unknown keys of any shape", "{" + body + R"(,"later":{"a":[1,{"b":[[]]}]},"more":[[1],[2],{}]})", 1},
        {"nested too deep inside a file", "{" + body + R"(,"files":[)" + deepFile + "]}", std::nullopt},
        {"an array", "[" + written + "]", std::nullopt},
        {"text after the record", written + " x", std::nullopt},
        {"white space around it", " \n" + written + "\t ", 1},
        {"cut short", written.substr(0, written.size() - 1), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto job = QueuedJob::decode(c.text);
        EXPECT_EQ(job.has_value(), c.files.has_value()) << c.what << ": " << c.text;
        // The count is compared only when both sides have a value; a mismatch in readability has
        // already been reported by the line above, and an empty optional must not be dereferenced.
        if (job && c.files) EXPECT_EQ(job->files.size(), *c.files) << c.what;
    }
}

// The nesting of a record is counted outside its strings only; a job as written
// is well within the limit, one level more than the limit is refused unparsed.
TEST(RecordJson, NestingDeeperThanARecordIsRefused) {
    // Gives an array nested exactly that deep: nested(2) is "[[]]", two levels.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* what;
        std::string text;
        bool tooDeep;
    };
    // The limit itself is allowed and limit plus one is not. In the escaped backslash case the
    // text starts with an array holding a string of one backslash. The quote after it ends the
    // string, so the brackets that follow count: one for the outer array plus maxDepth. A scanner
    // that took that quote as escaped would stay inside the string and count too few.
    const Case cases[] = {
        {"at the limit", nested(RecordJson::maxDepth), false},
        {"one deeper", nested(RecordJson::maxDepth + 1), true},
        {"brackets inside a string", R"({"name":"[[[[[[[[[[[[[[[[[[[["})", false},
        {"an escaped quote does not end the string", R"({"name":"\"[[[[[[[[[[[[[[[[[[[["})", false},
        {"an escaped backslash does", "[\"\\\\\"" + nested(RecordJson::maxDepth) + "]", true},
        {"a job as written", fullJob().encode(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordJson::nestsTooDeep(c.text), c.tooDeep) << c.what << ": " << c.text;
        // The parser must apply the same limit itself and report a refusal as a discarded value.
        // The texts within the limit are valid JSON, so for them this also checks that they do
        // parse.
        EXPECT_EQ(RecordJson::parse(c.text).is_discarded(), c.tooDeep) << c.what;
    }
}

TEST(OriginalFile, DatesTakeTheFormOfTheirFile) {
    // A quarter of a second is exact in binary, so the expected number of seconds below carries no
    // rounding of its own.
    const auto modified = at("2024-01-02T03:04:05Z") + 250ms;
    const OriginalFile original{"/home/u/a.jpg", 12, modified};

    const json inJob = original.toJson(DateForm::iso8601);
    EXPECT_EQ(inJob["modified"], "2024-01-02T03:04:05Z");
    EXPECT_EQ(OriginalFile::fromJson(inJob, DateForm::iso8601)->modified, at("2024-01-02T03:04:05Z"));

    // "PendingTrash.json": seconds since 1 January 2001, fraction kept.
    const json inList = original.toJson(DateForm::referenceSeconds);
    // In Unix time the moment is 1704164645.25 seconds. 1 January 2001 lies at 978307200, and the
    // difference is 725857445.25.
    EXPECT_DOUBLE_EQ(inList["modified"].get<double>(), 725857445.25);
    const auto back = OriginalFile::fromJson(inList, DateForm::referenceSeconds);
    ASSERT_TRUE(back && back->modified);
    // Near 7e8 a double steps by about 0.12 microseconds, so the way back through seconds cannot
    // promise every clock tick; a microsecond leaves room for that.
    EXPECT_LT(std::chrono::abs(*back->modified - modified), 1us);

    EXPECT_EQ(OriginalFile::fromJson(json{{"path", "/a"}, {"size", 3}}, DateForm::iso8601),
              (OriginalFile{"/a", 3, std::nullopt}));
    // The form is chosen by the caller and never guessed from the value: a date text is refused
    // where seconds are expected. The next check passes a number of the right type that is far
    // beyond what the clock can hold. It has to be refused before conversion, since casting such a
    // double to an integer is undefined.
    EXPECT_FALSE(OriginalFile::fromJson(json{{"path", "/a"}, {"size", 3}, {"modified", "2024-01-02T03:04:05Z"}},
                                        DateForm::referenceSeconds));
    EXPECT_FALSE(OriginalFile::fromJson(json{{"path", "/a"}, {"size", 3}, {"modified", 1e300}},
                                        DateForm::referenceSeconds));
}

// A path is bytes: one that is not UTF-8 is written as it is shown, with its exact
// bytes beside it, in both files; older records and readers see what they saw.
TEST(OriginalFile, APathThatIsNotUtf8KeepsItsExactBytes) {
    const std::string shown = "/home/u/caf\uFFFD-\uFFFD.jpg";
    struct Case {
        std::string path;
        std::string shownPath;
        bool hasBytes;
    };
    // Each byte that cannot be decoded becomes one U+FFFD, and reading resumes right after it:
    // \xE9 announces a longer sequence, but the hyphen behind it is kept. The overlong slash gives
    // two marks, one per byte, and must not turn into a real "/". A line break is valid UTF-8, so
    // it needs no exact bytes.
    const Case cases[] = {
        {"/home/u/caf\xC3\xA9-\xF0\x9F\x8E\xA5.jpg", "/home/u/caf\xC3\xA9-\xF0\x9F\x8E\xA5.jpg", false},
        {"/home/u/caf\xE9-\xFF.jpg", shown, true},                        // Latin-1
        {"/home/u/\x80.jpg", "/home/u/\uFFFD.jpg", true},                 // a lone continuation byte
        {"/home/u/\xC0\xAF.jpg", "/home/u/\uFFFD\uFFFD.jpg", true},      // an overlong "/"
        {"/home/u/line\nbreak.jpg", "/home/u/line\nbreak.jpg", false},
    };
    for (const auto& c : cases) {
        // The date form must make no difference to how a path is stored, so every path goes
        // through both.
        for (const DateForm form : {DateForm::iso8601, DateForm::referenceSeconds}) {
            const OriginalFile original{c.path, 4, std::nullopt, std::nullopt};
            const json written = original.toJson(form);
            EXPECT_EQ(written["path"], c.shownPath) << c.path;
            EXPECT_EQ(written.contains("pathBytes"), c.hasBytes) << c.path;
            const std::string text = written.dump();  // throws on text that is not UTF-8
            // Compared with the original value, not with the shown path, so a path that was
            // replaced in the text must come back with its own bytes.
            EXPECT_EQ(OriginalFile::fromJson(json::parse(text), form), original) << c.path;
        }
    }
    // The exact bytes win over the shown text; bytes that are not base64 make the record unreadable.
    EXPECT_EQ(OriginalFile::fromJson(json{{"path", shown}, {"pathBytes", "L2Hp"}, {"size", 1}}, DateForm::iso8601)
                  ->path,
              "/a\xE9");
    // Three characters without padding are not complete base64. The reader must not fall back to
    // the shown path in that case, as that could name a different file.
    EXPECT_FALSE(OriginalFile::fromJson(json{{"path", shown}, {"pathBytes", "L2H"}, {"size", 1}}, DateForm::iso8601));
    EXPECT_FALSE(OriginalFile::fromJson(json{{"pathBytes", 3}, {"size", 1}}, DateForm::iso8601));

    // A library asset's identifier is a path too.
    const PhotosMatch match{"caf\uFFFD", std::nullopt, false, false, std::nullopt, std::nullopt,
                            "/home/u/Pictures/caf\xE9.jpg"};
    const json written = match.toJson();
    EXPECT_EQ(written["libraryAssetID"], "/home/u/Pictures/caf\uFFFD.jpg");
    // The match comes back equal although its shown identifier has lost a byte, so the exact bytes
    // must travel in the same JSON. The base name already holds U+FFFD, which is valid UTF-8 and
    // survives unchanged.
    EXPECT_EQ(PhotosMatch::fromJson(json::parse(written.dump())), match);
}

TEST(OriginalFile, TheIdentityIsKeptToTheNanosecondAndIsOptional) {
    const auto modified = at("2024-01-02T03:04:05Z") + 123456789ns;
    // The inode is larger than a signed 64-bit integer can hold, so it has to be written and read
    // as unsigned. The two times differ by one nanosecond, which shows up both rounding and a swap
    // of the two fields.
    const OriginalFile original{"/home/u/a.jpg", 12, modified,
                                OriginalFile::Identity{2049, 0xFFFF'FFFF'FFFF'FFF0ull, modified, modified + 1ns}};
    for (const DateForm form : {DateForm::iso8601, DateForm::referenceSeconds}) {
        const json written = original.toJson(form);
        // The times are whole nanoseconds since 1970, here 1704164645 seconds followed by
        // 123456789. They are integers in both date forms, because a double could not hold 19
        // digits exactly.
        EXPECT_EQ(written["identity"],
                  (json{{"device", 2049},
                        {"inode", 0xFFFF'FFFF'FFFF'FFF0ull},
                        {"modifiedNanoseconds", 1704164645123456789},
                        {"changedNanoseconds", 1704164645123456790}}));
        const auto back = OriginalFile::fromJson(json::parse(written.dump()), form);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->identity, original.identity);
    }
    EXPECT_EQ(OriginalFile::fromJson(original.toJson(DateForm::iso8601), DateForm::iso8601).value().modified, at("2024-01-02T03:04:05Z"))
        << "job.json keeps whole seconds";
    json broken = original.toJson(DateForm::iso8601);
    // An identity may be absent, but one that is present must be complete and in range: a negative
    // inode or a missing member refuses the whole record instead of reading it as having no
    // identity.
    broken["identity"]["inode"] = -1;
    EXPECT_FALSE(OriginalFile::fromJson(broken, DateForm::iso8601));
    broken["identity"] = json{{"device", 1}};
    EXPECT_FALSE(OriginalFile::fromJson(broken, DateForm::iso8601));
}

// What cannot be written as it is (a name, an error quoting a name) is written as
// it is shown, and the save never fails over it.
TEST(QueuedJob, TextThatIsNotUtf8IsWrittenAsShown) {
    auto job = QueuedJob::decode(minimalJob().dump()).value();
    // The JSON library throws when asked to dump text that is not UTF-8, so the encoder has to
    // replace such bytes first. Unlike a path, these texts keep no exact bytes, and the
    // replacement is what is read back.
    job.files[0].name = "caf\xE9.jpg";
    job.files[0].error = "Couldn't read \u201Ccaf\xE9.jpg\u201D.";
    job.newFolderName = "Trip \xFF";
    const auto back = QueuedJob::decode(job.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files[0].name, "caf\uFFFD.jpg");
    EXPECT_EQ(back->files[0].error, "Couldn't read \u201Ccaf\uFFFD.jpg\u201D.");
    EXPECT_EQ(back->newFolderName, "Trip \uFFFD");
}

// Texts that are only shown are kept short in job.json, whatever a server put in
// them; a record written without its files' errors still says why the job stopped.
TEST(QueuedJob, ShownTextsAreStoredShort) {
    auto job = *QueuedJob::decode(minimalJob().dump());
    // The text is 1029 bytes long: 29 for the opening words, with three for each curly quote, and
    // then 1000 times x. The cut is expected to fall among the x's.
    const std::string long1000 = "Couldn't upload \u201Ca.jpg\u201D: " + std::string(1000, 'x');
    job.files[0].error = long1000;
    job.lastError = long1000;
    const auto back = *QueuedJob::decode(job.encode());
    for (const auto& stored : {*back.files[0].error, *back.lastError}) {
        EXPECT_LE(stored.size(), QueuedFile::maxStoredErrorBytes);
        EXPECT_TRUE(stored.ends_with("x\u2026")) << stored;
        // The ellipsis takes three bytes in UTF-8. Without them the stored text must be an
        // unchanged beginning of the long one, and the byte limit above includes the ellipsis.
        EXPECT_TRUE(long1000.starts_with(stored.substr(0, stored.size() - 3)));
    }
    // Dropping the files' errors must leave the job's own error as it is in a normal record. The
    // last check then makes sure that a short text is stored without an ellipsis.
    const auto withoutErrors = *QueuedJob::decode(job.encode(QueuedJob::FileErrors::dropped));
    EXPECT_FALSE(withoutErrors.files[0].error);
    EXPECT_EQ(withoutErrors.lastError, back.lastError);
    job.files[0].error = "Network down.";
    EXPECT_EQ(QueuedJob::decode(job.encode())->files[0].error, "Network down.");
}

TEST(PhotosMatch, OptionalFieldsAreLeftOut) {
    const PhotosMatch match{"IMG_0042", std::nullopt, false, true, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(match.toJson(), (json{{"baseName", "IMG_0042"}, {"dateIsExact", false}, {"isVideo", true}}));
    EXPECT_EQ(PhotosMatch::fromJson(match.toJson()), match);
    // The exactness flag is required even when there is no date. An optional field of the wrong
    // type, as in the next check, refuses the record too; it is not treated as absent.
    EXPECT_FALSE(PhotosMatch::fromJson(json{{"baseName", "a"}, {"isVideo", true}}));
    EXPECT_FALSE(PhotosMatch::fromJson(json{{"baseName", "a"}, {"dateIsExact", true}, {"isVideo", true},
                                            {"pixelWidth", "4032"}}));
}

TEST(QueuedFile, OnlyItsOwnStagedPathIsValid) {
    const Uuid id = *Uuid::parse(kFileID);
    const std::string own = std::string("files/") + kFileID + "/";
    struct Case {
        std::string path;
        bool valid;
    };
    // A valid path is the folder of the file's own id plus one plain name. Dots alone, an empty
    // name, a further slash or a NUL byte are refused, while a leading dot in a longer name is
    // fine. The NUL case passes its length explicitly, since a plain literal would end at that
    // byte. The folder is compared as text, so the same UUID in lower case does not match.
    const Case cases[] = {
        {own + "a.jpg", true},
        {own + ".hidden name", true},
        {own + "..", false},
        {own + ".", false},
        {own, false},
        {own + "a/b.jpg", false},
        {own + "../../../../etc/passwd", false},
        {own + "/a.jpg", false},
        {own + std::string("a\0b", 3), false},
        {"files/5e6f7a8b-0000-4000-8000-000000000002/a.jpg", false},  // not the upper-case text
        {"files/00000000-0000-4000-8000-000000000009/a.jpg", false},  // another file's folder
        {"./" + own + "a.jpg", false},
        {"/" + own + "a.jpg", false},
        {"files//" + std::string(kFileID) + "/a.jpg", false},
    };
    for (const auto& c : cases) {
        QueuedFile file{id, c.path, "a.jpg", 1, {}, {}, {}};
        EXPECT_EQ(file.hasValidPath(), c.valid) << c.path;
    }
}

// The four files cover each combination of the two sources a removal record can come from:
// original only, both, match only, neither. Their distinct sizes let the totals show which files
// were counted.
class UploadedFiles : public ::testing::Test {
protected:
    UploadedFiles() {
        // Removal records are kept only when this is set; one of the tests resets it to check
        // that.
        job.removeFromPhotos = true;
        job.files = {file(10'000'000, OriginalFile{"/o/a.jpg", 10'000'000, {}}, std::nullopt),
                     file(5, OriginalFile{"/o/b.jpg", 5, {}}, PhotosMatch{"b", {}, false, false, {}, {}, {}}),
                     file(7, std::nullopt, PhotosMatch{"c", {}, false, false, {}, {}, {}}),
                     file(9, std::nullopt, std::nullopt)};
    }

    static QueuedFile file(std::int64_t size, std::optional<OriginalFile> original, std::optional<PhotosMatch> match) {
        // A new id for each file, with the staged path built from it, so no two files share an id
        // unless a test copies an entry.
        const Uuid id = Uuid::make();
        return QueuedFile{id, QueuedFile::stagedPath(id, "f"), "f", size, {}, std::move(match), std::move(original)};
    }

    QueuedJob job;
};

TEST_F(UploadedFiles, AnUploadedFileLeavesWithItsRemovalRecordAndBytes) {
    // A copy, because marking takes entries out of the job while the checks still need their ids
    // and records.
    const auto files = job.files;
    ASSERT_TRUE(job.markUploaded(files[0].id, 2'500'000));
    ASSERT_TRUE(job.markUploaded(files[1].id, 5));  // original and match: only the original
    ASSERT_TRUE(job.markUploaded(files[2].id, 7));
    ASSERT_TRUE(job.markUploaded(files[3].id, 9));  // neither: nothing to remove later
    EXPECT_TRUE(job.files.empty());
    EXPECT_EQ(job.pendingTrash, (std::vector<OriginalFile>{*files[0].original, *files[1].original}));
    EXPECT_EQ(job.pendingRemovals, (std::vector<PhotosMatch>{*files[2].match}));
    // 10,000,000 + 5 + 7 + 9. The uploaded total below uses the reported size of the first file,
    // 2,500,000, and so comes to 2,500,021.
    EXPECT_EQ(job.originalBytes, 10'000'021);
    EXPECT_EQ(job.uploadedBytes, 2'500'021);

    // Marking an id a second time must return false and change nothing; otherwise its bytes would
    // be counted twice.
    const QueuedJob before = job;
    EXPECT_FALSE(job.markUploaded(files[0].id, 1));  // already gone
    EXPECT_EQ(job, before);
}

// A running job reads, whenever it is read, as the job marked one file at a time:
// every entry of an uploaded id leaves, the others keep their order and errors.
TEST_F(UploadedFiles, ARunningJobReadsAsTheJobMarkedFileByFile) {
    // The job now holds five entries, the last a copy of the second. Marking that id once removes
    // both, yet its size and its original are recorded a single time.
    job.files.push_back(job.files[1]);  // an id twice
    const auto files = job.files;
    auto ids = [](const QueuedJob& each) {
        std::vector<Uuid> list;
        for (const auto& file : each.files) list.push_back(file.id);
        return list;
    };
    RunningJob running(job);

    ASSERT_TRUE(running.markUploaded(files[1].id, 5));
    EXPECT_FALSE(running.markUploaded(files[1].id, 5));  // marked already
    // A file that has been marked accepts no more errors, even before the job has been read again.
    EXPECT_FALSE(running.setError(files[1].id, "late"));
    EXPECT_FALSE(running.markUploaded(Uuid::make(), 1));
    ASSERT_TRUE(running.setError(files[3].id, "Network down."));
    const QueuedJob& first = running.job();
    EXPECT_EQ(ids(first), (std::vector<Uuid>{files[0].id, files[2].id, files[3].id}));
    EXPECT_EQ(first.files[2].error, "Network down.");
    EXPECT_EQ(first.pendingTrash, (std::vector<OriginalFile>{*files[1].original}));
    EXPECT_EQ(first.uploadedBytes, 5);

    // After a read the entries have moved: the index follows them.
    ASSERT_TRUE(running.markUploaded(files[3].id, 9));
    ASSERT_TRUE(running.setError(files[2].id, "Storage full."));
    EXPECT_EQ(ids(running.job()), (std::vector<Uuid>{files[0].id, files[2].id}));
    // The id stays unknown after a read has removed its entry, so a late repeat cannot hit
    // whichever entry has taken its place.
    EXPECT_FALSE(running.markUploaded(files[3].id, 9));
    ASSERT_TRUE(running.markUploaded(files[0].id, 1));

    // The first file was marked with no read in between, so taking the job out must apply that
    // pending change as well. The running job is moved from here and is not used again.
    const QueuedJob last = std::move(running).take();
    EXPECT_EQ(ids(last), std::vector<Uuid>{files[2].id});
    EXPECT_EQ(last.files[0].error, "Storage full.");
    EXPECT_EQ(last.files[0].match, files[2].match);
    // Trash records follow the order of marking, not the order in the job: the second file came
    // first. The fourth was marked in between but had no record to leave.
    EXPECT_EQ(last.pendingTrash, (std::vector<OriginalFile>{*files[1].original, *files[0].original}));
    // The only file whose removal would use its match is still in the job, so the list stays unset
    // rather than empty.
    EXPECT_FALSE(last.pendingRemovals);
    // 5 + 9 + 10,000,000 in the order of marking; the duplicate entry adds nothing. The uploaded
    // total is 5 + 9 + 1.
    EXPECT_EQ(last.originalBytes, 10'000'014);
    EXPECT_EQ(last.uploadedBytes, 15);
}

TEST_F(UploadedFiles, WithoutRemovalNoRecordIsKept) {
    job.removeFromPhotos.reset();
    // This file does have an original, so the missing trash list below comes from the unset option
    // and not from a lack of anything to record. The byte totals are kept either way.
    const auto first = job.files[0];
    ASSERT_TRUE(job.markUploaded(first.id, 1));
    EXPECT_FALSE(job.pendingTrash);
    EXPECT_FALSE(job.pendingRemovals);
    EXPECT_EQ(job.originalBytes, first.size);
}

TEST_F(UploadedFiles, RecordLinesApplyOnlyWhenWholeAndValid) {
    const auto files = job.files;
    auto line = [](const Uuid& id, std::int64_t size) { return FinishedFile{id, size}.recordBytes(); };
    std::string record = line(files[0].id, 100) + line(Uuid::make(), 5);  // a file not in the job
    for (const char* hostile : {"not json", "[1]", R"({"id":"x","uploadedSize":1})", R"({"uploadedSize":1})",
                                R"({"id":"../files","uploadedSize":1})"}) {
        // Breaks on both sides put each text on a line of its own, and leave blank lines between
        // them.
        record += std::string("\n") + hostile + "\n";
    }
    record += "\n{\"id\":\"" + files[1].id.text() + "\",\"uploadedSize\":-1}\n";
    record += "\n{\"id\":\"" + files[1].id.text() + "\",\"uploadedSize\":\"5\"}\n";
    // A record may carry no removal record of its own: this one is ignored.
    record += "\n{\"id\":\"" + files[3].id.text() +
              "\",\"uploadedSize\":9,\"original\":{\"path\":\"/home/u/.ssh\",\"size\":1}}\n";
    // The tail starts on a new line but has no break at its end, which marks it as not fully
    // written; the file it names must stay in the job.
    record += line(files[2].id, 7).substr(0, 30);  // torn by a crash

    const auto outcome = applyFinishedFiles(job, record);
    // The first and fourth files are applied. The seven invalid lines are the five texts from the
    // loop, the negative size and the size given as text, so blank lines and the torn tail are not
    // counted.
    EXPECT_EQ(outcome.applied, 2u);
    EXPECT_EQ(outcome.unknown, 1u);
    EXPECT_EQ(outcome.invalid, 7u);
    ASSERT_EQ(job.files.size(), 2u);
    EXPECT_EQ(job.files[0].id, files[1].id);
    EXPECT_EQ(job.files[1].id, files[2].id);
    // The fourth file was applied too, but the original named in its line is not taken over:
    // removal records come only from the job itself. Its 9 bytes do count, giving 100 + 9 below.
    EXPECT_EQ(job.pendingTrash, (std::vector<OriginalFile>{*files[0].original}));
    EXPECT_EQ(job.uploadedBytes, 109);

    // The next line after a torn one is read whole: the break in front ends the torn line.
    const auto more = applyFinishedFiles(job, record + line(files[1].id, 5));
    // The whole record is replayed, yet only the new line applies: the files finished earlier are
    // no longer in the job. Replaying is therefore harmless, and just the third file remains.
    EXPECT_EQ(more.applied, 1u);
    EXPECT_EQ(job.files.size(), 1u);
}

}  // namespace
}  // namespace kestrum
