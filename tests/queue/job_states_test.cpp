// The states of the queue's jobs as the worker changes them: each state, each event
// that can reach a job in it, and where that leaves the job.
#include "queue/runner/job_states.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// A fixed time rather than now(), so records made by separate calls have equal createdAt values;
// the ordering test sets one job apart by taking a minute off.
const auto kCreated = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'552'200));

// Makes a job whose three blank file entries agree with originalCount. "Network down." is set only
// together with needsAttention, so wherever a table row expects that reason, it came from the
// record and not from the event.
QueuedJob record(const Uuid& id, bool needsAttention = false, const std::string& destination = "Holiday") {
    QueuedJob job;
    job.id = id;
    job.createdAt = kCreated;
    job.destinationName = destination;
    job.originalCount = 3;
    job.files.resize(3);
    job.needsAttention = needsAttention;
    if (needsAttention) job.lastError = "Network down.";
    return job;
}

// A reading of the queue that finds `records` readable, `unreadable` left out, and
// the folders of both (`folders` more besides).
QueueStore::Survey reading(const std::vector<QueuedJob>& records, const std::vector<Uuid>& unreadable = {},
                           const std::vector<Uuid>& folders = {}) {
    // Filled in by hand, without touching the disk. A job counts as gone only when its id is
    // missing from `folders`, so both kinds of job are entered there; `reading({})` is then the
    // reading in which the job's folder has vanished.
    QueueStore::Survey survey;
    for (const auto& job : records) {
        survey.jobs.push_back({JobSummary::of(job), job.createdAt});
        survey.folders.insert(job.id);
    }
    for (const auto& id : unreadable) {
        // The error is built from the same sentence as `unreadable` in EveryTransition, which lets
        // that test compare the whole reason text. The id also goes into `folders`: the folder is
        // there, only its record cannot be read.
        survey.leftOut.push_back({id.text(), "/queue/" + id.text(),
                                  QueueError::unreadableJob("its job.json is not a job this program can read"),
                                  id, "Trip", std::size_t{2}});
        survey.folders.insert(id);
    }
    for (const auto& id : folders) survey.folders.insert(id);
    return survey;
}

// The defaults keep the rows short: `{JobState::queued}` also demands no attention flag and no
// reason, and `{}` demands that the job is no longer found.
struct Expected {
    std::optional<JobState> state;  // none: the job left
    bool needsUser = false;
    std::optional<std::string> reason;
};

// One row of the table. `event` runs once on a JobStates whose single job is already in `from`,
// and gets that job's id, since several events need to name it.
struct Transition {
    const char* name;
    JobState from;
    std::function<void(JobStates&, const Uuid&)> event;
    Expected to;
};

// A job of its own, brought into `state` by the events that reach it.
JobStates reach(JobState state, const Uuid& id) {
    // The first reading gives a queued job, or one needing attention when that is the state
    // wanted. The other states are reached from queued, so their cases depend on start() and the
    // later calls working in that order.
    JobStates states;
    states.read(reading({record(id, state == JobState::needsAttention)}));
    switch (state) {
        case JobState::queued:
        case JobState::needsAttention: break;
        // start() takes no id: it picks the job itself, and here there is just one to pick.
        case JobState::running: states.start(); break;
        case JobState::waitingForKeyring:
            states.start();
            states.waitForKeyring(id, "Unlock your keyring to finish this upload.");
            break;
        case JobState::waitingForSignIn: {
            states.start();
            // The record says it needs attention, and the state handed to recorded() says which
            // kind: sign-in here, instead of plain needsAttention. Its lastError replaces the
            // "Network down." that record() put in.
            auto signIn = record(id, true);
            signIn.lastError = "Sign in to Kestrum Uploader to finish this upload.";
            states.recorded(signIn, JobState::waitingForSignIn);
            break;
        }
        case JobState::heldByWriteFailure: {
            states.start();
            auto kept = record(id, true);
            kept.files.pop_back();  // an upload done that its record does not hold yet
            states.hold(kept, "Couldn't save to the upload queue: Permission denied.", false);
            break;
        }
        // A second reading of the same id, now among those left out: the job was known as queued
        // and turns unreadable while its folder stays.
        case JobState::unreadable: states.read(reading({}, {id})); break;
    }
    return states;
}

TEST(JobStates, EveryTransition) {
    const std::string signIn = "Sign in to Kestrum Uploader to finish this upload.";
    const std::string denied = "Couldn't save to the upload queue: Permission denied.";
    const std::string unreadable =
        QueueError::unreadableJob("its job.json is not a job this program can read").description();
    // Gives back an event rather than running one. The flag is captured by value because the event
    // is called long after this outer lambda has returned.
    const auto readAgain = [](bool needsAttention) {
        return [needsAttention](JobStates& states, const Uuid& id) {
            states.read(reading({record(id, needsAttention)}));
        };
    };
    const auto folderGone = [](JobStates& states, const Uuid&) { states.read(reading({})); };
    // `as` matters only for a record that needs attention: the written(false) rows pass
    // needsAttention by default and still expect the job to be queued.
    const auto written = [](bool needsAttention, JobState as = JobState::needsAttention) {
        return [needsAttention, as](JobStates& states, const Uuid& id) {
            states.recorded(record(id, needsAttention), as);
        };
    };
    // Rows are grouped by the state they start from. Some share a name, such as "its folder went",
    // which is why the trace message below adds the starting state's number.
    const Transition table[] = {
        {"a queued job starts", JobState::queued, [](JobStates& s, const Uuid&) { s.start(); }, {JobState::running}},
        {"read again", JobState::queued, readAgain(false), {JobState::queued}},
        {"its record now needs attention", JobState::queued, readAgain(true),
         {JobState::needsAttention, true, "Network down."}},
        {"its folder went", JobState::queued, folderGone, {}},
        {"its record cannot be read", JobState::queued,
         [](JobStates& s, const Uuid& id) { s.read(reading({}, {id})); },
         {JobState::unreadable, true, unreadable}},

        {"a reading leaves the running job alone", JobState::running, folderGone, {JobState::running}},
        {"paused: saved with what is left", JobState::running, written(false), {JobState::queued}},
        {"stopped before it began", JobState::running, [](JobStates& s, const Uuid& id) { s.requeue(id); },
         {JobState::queued}},
        {"the keyring is locked", JobState::running,
         [](JobStates& s, const Uuid& id) { s.waitForKeyring(id, "Unlock your keyring to finish this upload."); },
         {JobState::waitingForKeyring, false, "Unlock your keyring to finish this upload."}},
        {"no sign-in", JobState::running,
         [&](JobStates& s, const Uuid& id) {
             auto job = record(id, true);
             job.lastError = signIn;
             s.recorded(job, JobState::waitingForSignIn);
         },
         {JobState::waitingForSignIn, true, signIn}},
        {"files failed", JobState::running, written(true), {JobState::needsAttention, true, "Network down."}},
        {"its record cannot be written", JobState::running,
         [&](JobStates& s, const Uuid& id) { s.hold(record(id, true), denied, false); },
         {JobState::heldByWriteFailure, true, denied}},
        {"the disk is full", JobState::running,
         [](JobStates& s, const Uuid& id) { s.hold(record(id), "the disk is full.", true); },
         {JobState::heldByWriteFailure, false, "the disk is full."}},
        {"its record is found unreadable", JobState::running,
         [&](JobStates& s, const Uuid& id) { s.unreadable(id, unreadable); },
         {JobState::unreadable, true, unreadable}},
        {"all uploaded", JobState::running, [](JobStates& s, const Uuid& id) { s.remove(id); }, {}},

        {"read again while the keyring is locked", JobState::waitingForKeyring, readAgain(false),
         {JobState::waitingForKeyring, false, "Unlock your keyring to finish this upload."}},
        {"the keyring is unlocked", JobState::waitingForKeyring,
         [](JobStates& s, const Uuid&) { s.keyringUnlocked(); }, {JobState::queued}},
        {"nothing starts while it waits", JobState::waitingForKeyring,
         [](JobStates& s, const Uuid&) { EXPECT_EQ(s.start(), std::nullopt); },
         {JobState::waitingForKeyring, false, "Unlock your keyring to finish this upload."}},

        {"read again while it waits for sign-in", JobState::waitingForSignIn, readAgain(true),
         {JobState::waitingForSignIn, true, "Network down."}},
        {"Retry written", JobState::waitingForSignIn, written(false), {JobState::queued}},
        {"Retry written", JobState::needsAttention, written(false), {JobState::queued}},
        {"Discard failed, then read again", JobState::needsAttention,
         [](JobStates& s, const Uuid& id) {
             // The reading that follows carries "Network down." in its record, yet the row expects
             // the discard message: a reading must not wipe out why Discard failed.
             s.discardFailed(id, "Couldn't discard this upload: Read-only file system.");
             s.read(reading({record(id, true)}));
         },
         {JobState::needsAttention, true, "Couldn't discard this upload: Read-only file system."}},
        {"Discarded", JobState::needsAttention, [](JobStates& s, const Uuid& id) { s.remove(id); }, {}},

        {"a reading leaves the held record alone", JobState::heldByWriteFailure, readAgain(false),
         {JobState::heldByWriteFailure, true, denied}},
        {"its folder went", JobState::heldByWriteFailure, folderGone, {}},
        {"written at Retry or Resume", JobState::heldByWriteFailure, written(false), {JobState::queued}},
        {"written, still needing attention", JobState::heldByWriteFailure, written(true),
         {JobState::needsAttention, true, "Network down."}},

        {"readable again", JobState::unreadable, readAgain(false), {JobState::queued}},
        {"still unreadable", JobState::unreadable, [](JobStates& s, const Uuid& id) { s.read(reading({}, {id})); },
         {JobState::unreadable, true, unreadable}},
        {"Discarded", JobState::unreadable, [](JobStates& s, const Uuid& id) { s.remove(id); }, {}},
    };
    // Every row gets a new id and a new JobStates, so no row depends on what an earlier one left
    // behind.
    for (const auto& transition : table) {
        SCOPED_TRACE(std::string(transition.name) + " (from state " + std::to_string(static_cast<int>(transition.from)) +
                     ")");
        const Uuid id = Uuid::make();
        JobStates states = reach(transition.from, id);
        // These two assertions check reach() itself. Without them a job that never got to `from`
        // could make the event look wrong, or look right by chance.
        ASSERT_NE(states.find(id), nullptr);
        ASSERT_EQ(states.find(id)->summary.state, transition.from);
        transition.event(states, id);
        // Looked up again after the event, which may have removed the job or changed its entry.
        const auto* job = states.find(id);
        // A job that should have left has no summary to compare, so the row ends here instead of
        // going on to dereference a null pointer.
        if (!transition.to.state) {
            EXPECT_EQ(job, nullptr);
            continue;
        }
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->summary.state, *transition.to.state);
        EXPECT_EQ(job->summary.needsAttention, transition.to.needsUser);
        // Compared as optionals, so a reason left over from an earlier state fails a row that
        // expects none, for example after the keyring is unlocked.
        EXPECT_EQ(job->summary.lastError, transition.to.reason);
    }
}

// The running job is known to its run, not to its record: a reading that finds an
// older record (the folder's parent name, before its new folder was recorded) never
// puts that back.
TEST(JobStates, AReadingNeverTakesBackWhatTheRunChanged) {
    JobStates states;
    const Uuid id = Uuid::make();
    states.read(reading({record(id, false, "Photos")}));
    ASSERT_EQ(states.start(), id);
    // Changes the summary only; the reading after it still brings "Photos", as a record on disk
    // would that was not rewritten yet.
    states.update(id, [](JobSummary& summary) { summary.destinationName = "Trip"; });
    states.read(reading({record(id, false, "Photos")}));
    EXPECT_EQ(states.find(id)->summary.destinationName, "Trip");
    EXPECT_EQ(states.find(id)->summary.state, JobState::running);
}

// Jobs start earliest first, one at a time; a job waiting for the keyring holds
// every other back (one unlock prompt, not one per job), and an unreadable job is
// never started.
TEST(JobStates, JobsStartInOrderOneAtATime) {
    JobStates states;
    auto later = record(Uuid::make());
    auto earlier = record(Uuid::make());
    // Both records start with the same createdAt. The earlier one is then handed over second, so
    // starting first shows that the time decides and not the order of the reading.
    earlier.createdAt = later.createdAt - 1min;
    const Uuid broken = Uuid::make();
    states.read(reading({later, earlier}, {broken}));
    // An assertion, since back() on an empty list would be undefined.
    ASSERT_EQ(states.jobs().size(), 3u);
    EXPECT_EQ(states.jobs().back().summary.id, broken) << "what cannot be read comes last";
    EXPECT_EQ(states.start(), earlier.id);
    EXPECT_EQ(states.start(), std::nullopt) << "one at a time";
    states.waitForKeyring(earlier.id, "Unlock your keyring to finish this upload.");
    // `later` is still queued at this point, so this is false because of the waiting job and not
    // for want of work.
    EXPECT_FALSE(states.hasRunnable());
    EXPECT_EQ(states.start(), std::nullopt);
    states.keyringUnlocked();
    // The unlocked job goes back to queued and is still the oldest, so it starts again ahead of
    // `later`.
    EXPECT_EQ(states.start(), earlier.id);
    // Removing the running job is what frees the single place; `later` can start straight after.
    states.remove(earlier.id);
    EXPECT_EQ(states.start(), later.id);
    states.remove(later.id);
    EXPECT_EQ(states.start(), std::nullopt) << "the unreadable job waits for Discard";
}

}  // namespace
}  // namespace kestrum
