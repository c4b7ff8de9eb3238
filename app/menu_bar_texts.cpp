/*
 * Builds each phrase by joining strings from the values passed in and keeps no state, so the
 * functions can be called in any order. Wordings with a count share one plural rule, and an empty
 * optional tells the caller that there is no speed to show.
 */
#include "app/menu_bar_texts.h"

#include <algorithm>
#include <cmath>

#include "base/byte_count.h"
#include "core/settings_store.h"
#include "queue/job_summary.h"

namespace kestrum {

namespace {

// Zero takes the plural too: 0 gives "0 uploads waiting", 1 gives "1 upload waiting".
std::string plural(std::size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

MenuBarTexts::HeaderButton MenuBarTexts::headerButton(bool running, bool isPaused) {
    if (running) return isPaused ? HeaderButton::resume : HeaderButton::pause;
    return isPaused ? HeaderButton::resume : HeaderButton::none;
}

std::string MenuBarTexts::uploadingTo(const std::string& destinationName) { return "Uploading to " + destinationName; }

std::string MenuBarTexts::progressCount(int done, int failed, int batch) {
    // Failed files count as dealt with: 3 done and 1 failed in a batch of 10 read "4 of 10".
    return std::to_string(done + failed) + " of " + std::to_string(batch);
}

std::optional<std::string> MenuBarTexts::speed(double bytesPerSecond) {
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the integer cast.
    if (!(bytesPerSecond > 1024)) return std::nullopt;
    return formatByteCount(static_cast<std::int64_t>(std::trunc(bytesPerSecond))) + "/s";
}

std::vector<std::string> MenuBarTexts::namesInFlight(const std::map<Uuid, std::string>& activeNames) {
    std::vector<std::string> names;
    for (const auto& [id, name] : activeNames) names.push_back(name);
    // The map is ordered by id, so the names are sorted before the cut; otherwise the ids would
    // decide which four stay.
    std::sort(names.begin(), names.end());
    if (names.size() > 4) names.resize(4);
    return names;
}

std::string MenuBarTexts::pendingTrash(std::size_t count) {
    return std::to_string(count) + " uploaded file" + plural(count) + " couldn't be moved to the Trash";
}

std::string MenuBarTexts::keyringWaitReason() {
    return std::string(SettingsStore::keyringLockedText) + " Uploads go on by themselves once it's unlocked.";
}

std::string MenuBarTexts::waiting(std::size_t count, bool besidesShownJob) {
    return std::to_string(count) + (besidesShownJob ? " more upload" : " upload") + plural(count) + " waiting";
}

std::string MenuBarTexts::failedJob(const JobSummary& job) {
    if (job.state == JobState::unreadable) {
        std::string text = "An upload";
        // With no files left to count, the number is dropped rather than shown as zero.
        if (job.filesLeft > 0) text += " of " + std::to_string(job.filesLeft) + " file" + plural(job.filesLeft);
        if (!job.destinationName.empty()) text += " to " + job.destinationName;
        return text + " can't be read";
    }
    return std::to_string(job.filesLeft) + " of " + std::to_string(job.originalCount) + " to " +
           job.destinationName + " didn't upload";
}

}  // namespace kestrum
