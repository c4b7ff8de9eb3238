#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/uuid.h"

namespace kestrum {

struct JobSummary;

// What the tray panel says, from the queue runner's values; the panel only shows it.
struct MenuBarTexts {
    enum class HeaderButton { none, pause, resume };

    // While a run goes: Pause, or Resume once paused (the cancelled run may still
    // wind down); without a run, Resume while paused; else none.
    static HeaderButton headerButton(bool running, bool paused);

    static constexpr const char* idle = "No uploads right now.";
    static constexpr const char* paused = "Uploads are paused. Waiting files stay safe until you resume.";
    static constexpr const char* pendingTrashAdvice = "They're already in Kestrum. Try again, or keep them where they are.";
    static constexpr const char* pendingTrashPermission =
        "Kestrum Uploader isn't allowed to change that folder. Check its permissions in your file manager, then try again.";
    static constexpr const char* keyringWait = "Waiting for your keyring";
    // Why nothing uploads, what to do, and that nothing more is needed after.
    static std::string keyringWaitReason();

    static std::string uploadingTo(const std::string& destinationName);
    // "<done + failed> of <batch>".
    static std::string progressCount(int done, int failed, int batch);
    // "<bytes>/s" above 1024 bytes a second; none at or below.
    static std::optional<std::string> speed(double bytesPerSecond);
    // The files in flight: at most the first four names in plain ascending order.
    static std::vector<std::string> namesInFlight(const std::map<Uuid, std::string>& activeNames);
    static std::string pendingTrash(std::size_t count);
    // "<count> more upload(s) waiting" below the job shown; without one, "<count>
    // upload(s) waiting".
    static std::string waiting(std::size_t count, bool besidesShownJob);
    // "<files left> of <original count> to <destination> didn't upload"; of a job
    // that cannot be read, what could be read of it: "An upload of <n> files to
    // <destination> can't be read".
    static std::string failedJob(const JobSummary& job);
};

}  // namespace kestrum
