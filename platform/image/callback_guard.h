#pragma once

#include <exception>
#include <utility>

namespace kestrum {

// C libraries call back into our code (writers, row sinks); an exception must not
// cross their frames. The first one is kept here, the library is told the call
// failed, and the caller rethrows it once the library has returned.
class CallbackGuard {
public:
    // Runs `work`; false (and the exception kept) when it throws.
    template <class Work>
    bool run(Work&& work) noexcept {
        try {
            std::forward<Work>(work)();
            return true;
        } catch (...) {
            if (!error_) error_ = std::current_exception();
            return false;
        }
    }

    bool failed() const { return static_cast<bool>(error_); }
    void rethrowIfFailed() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

}  // namespace kestrum
