#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace kestrum {

// Values handed from producers to one consumer in the order they were yielded.
// The buffer has no bound, so a producer never waits; the consumer waits for the
// next value, for the end of the stream, or for its stop token.
template <class T>
class AsyncStream {
public:
    AsyncStream() = default;
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    // A finished stream of these values (a retry reads one).
    static std::shared_ptr<AsyncStream> of(std::vector<T> values) {
        auto stream = std::make_shared<AsyncStream>();
        for (auto& value : values) stream->yield(std::move(value));
        stream->finish();
        return stream;
    }

    // False, and the value is dropped, once the stream has finished.
    bool yield(T value) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return false;
            buffer_.push_back(std::move(value));
        }
        changed_.notify_all();
        return true;
    }

    // Ends the stream after the values already yielded; later calls change nothing.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // The next value; none once the stream has finished and every value was taken,
    // or when `stop` asks first.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return !buffer_.empty() || finished_; });
        if (buffer_.empty()) return std::nullopt;
        T value = std::move(buffer_.front());
        buffer_.pop_front();
        return value;
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> buffer_;
    bool finished_ = false;
};

}  // namespace kestrum
