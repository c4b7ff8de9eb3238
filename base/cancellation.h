#pragma once

#include <functional>
#include <optional>
#include <stop_token>

namespace kestrum {

// A stop source whose stop is also requested when its parent's is: a run's
// cancellation reaches its files, their transfers and their child processes.
class LinkedStopSource {
public:
    LinkedStopSource() = default;
    explicit LinkedStopSource(std::stop_token parent) { linkTo(std::move(parent)); }

    LinkedStopSource(const LinkedStopSource&) = delete;
    LinkedStopSource& operator=(const LinkedStopSource&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    void requestStop() { source_.request_stop(); }
    bool stopRequested() const { return source_.stop_requested(); }

private:
    struct Forward {
        std::stop_source target;
        void operator()() { target.request_stop(); }
    };

    void linkTo(std::stop_token parent) {
        link_.emplace(std::move(parent), Forward{source_});
    }

    std::stop_source source_;
    std::optional<std::stop_callback<Forward>> link_;
};

}  // namespace kestrum
