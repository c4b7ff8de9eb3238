/*
 * Keeps a bar fraction and a sent-byte count for files in flight, plus the byte sum of finished
 * ones, under one mutex. Converters and uploads report through closures made here, and a snapshot
 * adds finished and partial bytes into one total. The closures hold a plain pointer to the board,
 * so it must outlive them.
 */
#include "core/progress_board.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {

double clampUnit(double value) {
    // NaN compares false with both bounds, so std::clamp would let it through.
    if (std::isnan(value)) return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

void ProgressBoard::reset() {
    std::lock_guard guard(lock_);
    fractions_.clear();
    sent_.clear();
    completedBytes_ = 0;
}

// The caller holds lock_, which is not recursive and must not be taken again here.
void ProgressBoard::setFractionLocked(const Uuid& id, double fraction) {
    fractions_[id] = clampUnit(fraction);
}

void ProgressBoard::update(const Uuid& id, double fraction, std::optional<std::int64_t> sent) {
    std::lock_guard guard(lock_);
    setFractionLocked(id, fraction);
    if (sent) sent_[id] = *sent;
}

void ProgressBoard::finish(const Uuid& id, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    fractions_.erase(id);
    sent_.erase(id);
    completedBytes_ += bytes;
}

void ProgressBoard::remove(const Uuid& id) {
    std::lock_guard guard(lock_);
    fractions_.erase(id);
    sent_.erase(id);
}

ProgressBoard::Snapshot ProgressBoard::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot result{fractions_, completedBytes_};
    for (const auto& [id, bytes] : sent_) result.bytesSent += bytes;
    return result;
}

void ProgressBoard::reportConversion(const Uuid& id, double fraction) {
    std::lock_guard guard(lock_);
    setFractionLocked(id, fraction * 0.5);
}

void ProgressBoard::reportUpload(const Uuid& id, std::int64_t sent, std::int64_t total, double base) {
    const std::int64_t shown = std::min(sent, total);
    const double share = static_cast<double>(shown) / static_cast<double>(std::max<std::int64_t>(total, 1));
    std::lock_guard guard(lock_);
    // With base 0.5, 25 of 100 bytes give 0.5 + 0.25 * 0.5 = 0.625.
    setFractionLocked(id, base + share * (1.0 - base));
    sent_[id] = shown;
}

std::function<void(double)> ProgressBoard::conversionReporter(const Uuid& id) {
    return [this, id](double fraction) { reportConversion(id, fraction); };
}

std::function<void(std::int64_t)> ProgressBoard::uploadReporter(const Uuid& id, std::int64_t fileSize,
                                                                 bool afterConversion) {
    // An empty file gets a total of 1, so its bar rests at the base.
    const std::int64_t total = std::max<std::int64_t>(fileSize, 1);
    const double base = afterConversion ? 0.5 : 0.0;
    return [this, id, total, base](std::int64_t sent) { reportUpload(id, sent, total, base); };
}

}  // namespace kestrum
