#pragma once

#include <stdexcept>
#include <string>

namespace kestrum {

// The one error every layer throws when its stop token ended the work: transfers
// and the waits between them, file copies, child processes, media, image and WebP
// conversion. Callers treat it as "cancelled", never as a failure to report; it
// carries the text to show where a user sees one ("The transfer was cancelled.").
class CancelledError : public std::runtime_error {
public:
    explicit CancelledError(const std::string& description = "Cancelled.") : std::runtime_error(description) {}

    std::string description() const { return what(); }
};

}  // namespace kestrum
