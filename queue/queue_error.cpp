/*
 * Builds the queue's errors, each pairing a code that callers can test with a finished sentence
 * for the user.
 */
#include "queue/queue_error.h"

namespace kestrum {

QueueError QueueError::noContainer() {
    return {QueueErrorCode::noContainer, "The upload queue's folder is not available."};
}

QueueError QueueError::cannotWrite(const std::string& detail) {
    // `detail` ends the sentence, so it brings its own full stop, as in "the job's folder is
    // gone."
    return {QueueErrorCode::cannotWrite, "Couldn't save to the upload queue: " + detail};
}

QueueError QueueError::diskFull() {
    return {QueueErrorCode::diskFull, "Couldn't save to the upload queue: the disk is full."};
}

QueueError QueueError::writeFailed(const FileError& error) {
    // Only noSpace is told apart, and its own text gives way to the fixed sentence; other failures
    // keep theirs as the detail.
    if (error.code() == FileErrorCode::noSpace) return diskFull();
    return cannotWrite(error.what());
}

QueueError QueueError::invalidStagedPath() {
    return {QueueErrorCode::invalidStagedPath,
            "The upload queue's record of this file does not point to its queued copy, so it was not uploaded."};
}

QueueError QueueError::jobTooLarge() {
    return {QueueErrorCode::jobTooLarge,
            "There are too many files to upload at once. Send them in smaller groups."};
}

QueueError QueueError::unreadableJob(const std::string& why) {
    return {QueueErrorCode::unreadableJob, "Its record can't be read (" + why + "), so nothing of it is uploaded."};
}

QueueError QueueError::cannotDiscard(const FileError& error) {
    // Shares its code with failed saves, whatever the cause, a full disk included: only the text
    // shows that a discard failed.
    return {QueueErrorCode::cannotWrite, std::string("Couldn't discard this upload: ") + error.what()};
}

QueueError QueueError::stagedFileMissing() {
    return {QueueErrorCode::stagedFileMissing, "The queued copy of this file is missing."};
}

}  // namespace kestrum
