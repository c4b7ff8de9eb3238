#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/system/uuid.h"

namespace kestrum {

// Progress of the files in flight, written from transfer and conversion threads
// and read by a periodic ticker. Every operation holds the lock for its whole
// duration and never calls out while holding it.
class ProgressBoard {
public:
    struct Snapshot {
        std::unordered_map<Uuid, double> fractions;
        std::int64_t bytesSent = 0;
    };

    void reset();
    void update(const Uuid& id, double fraction, std::optional<std::int64_t> sent = std::nullopt);
    // Moves the file's final size into the finished total in one step, so the
    // total never jumps back.
    void finish(const Uuid& id, std::int64_t bytes);
    // Drops a failed or cancelled file; its partial bytes leave the total.
    void remove(const Uuid& id);
    Snapshot snapshot() const;

    // Conversion fills the first half of a file's bar.
    void reportConversion(const Uuid& id, double fraction);
    // Upload fills the bar from `base` to 1.
    void reportUpload(const Uuid& id, std::int64_t sent, std::int64_t total, double base);

    // Closures handed to converters and upload routes, capturing this board and the id.
    std::function<void(double)> conversionReporter(const Uuid& id);
    std::function<void(std::int64_t)> uploadReporter(const Uuid& id, std::int64_t fileSize,
                                                      bool afterConversion);

private:
    void setFractionLocked(const Uuid& id, double fraction);

    mutable std::mutex lock_;
    std::unordered_map<Uuid, double> fractions_;
    std::unordered_map<Uuid, std::int64_t> sent_;
    std::int64_t completedBytes_ = 0;
};

}  // namespace kestrum
