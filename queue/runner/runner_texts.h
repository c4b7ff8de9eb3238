#pragma once

#include <string>

namespace kestrum {

// The queue runner's notification texts that several of its steps share.
namespace RunnerTexts {

// A text ending in a full stop; one that is a whole sentence already keeps its own.
inline std::string sentence(const std::string& text) { return text.ends_with('.') ? text : text + "."; }

// Nothing goes on by itself: the job waits for the user's Retry.
inline std::string needsRetry(const std::string& reason) {
    return sentence(reason) + " Open the Kestrum menu to retry.";
}

// The queue paused itself (a full disk): it goes on at Resume.
inline std::string pausedUntilResume(const std::string& reason) {
    return reason + " Uploads go on when you choose Resume.";
}

}  // namespace RunnerTexts

}  // namespace kestrum
