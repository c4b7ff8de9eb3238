/*
 * Counts upload bytes as written less those still queued in the kernel's socket, and never lets
 * the count fall between restarts.
 */
#include "platform/http/acknowledged_upload.h"

#include <algorithm>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace kestrum {

std::int64_t AcknowledgedUpload::update(std::int64_t written, std::optional<std::int64_t> unacknowledged) {
    // 1000 written with 300 held gives 700; a later 650 leaves 700.
    count_ = std::max(count_, written - unacknowledged.value_or(0));
    return count_;
}

std::int64_t AcknowledgedUpload::complete(std::int64_t written) {
    count_ = std::max(count_, written);
    return count_;
}

std::optional<std::int64_t> unacknowledgedBytes(int socket) {
    int held = 0;
    if (::ioctl(socket, SIOCOUTQ, &held) != 0 || held < 0) return std::nullopt;
    return held;
}

}  // namespace kestrum
