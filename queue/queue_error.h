#pragma once

#include <filesystem>
#include <string>

#include "base/typed_error.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

enum class QueueErrorCode { noContainer, cannotWrite, diskFull, invalidStagedPath, stagedFileMissing, jobTooLarge,
                            unreadableJob };

// A failure of the upload queue's files, with the text users see.
class QueueError : public TypedError<QueueErrorCode> {
public:
    using TypedError::TypedError;

    // There is no folder for the queue (no home folder, or it cannot be made).
    static QueueError noContainer();
    static QueueError cannotWrite(const std::string& detail);
    // The queue's disk (or the user's quota on it) is full.
    static QueueError diskFull();
    // A failed write to the queue: diskFull for a full disk, cannotWrite otherwise.
    static QueueError writeFailed(const FileError& error);
    // A file's record does not name its own staged copy: nothing of it is used.
    static QueueError invalidStagedPath();
    static QueueError stagedFileMissing();
    // The job's record would be larger than the queue reads back: so many files
    // cannot go in one upload.
    static QueueError jobTooLarge();
    // A job in the queue whose record cannot be read (`why`): none of its files is uploaded.
    static QueueError unreadableJob(const std::string& why);
    // The user's Discard could not take the job out of the queue.
    static QueueError cannotDiscard(const FileError& error);
};

}  // namespace kestrum
