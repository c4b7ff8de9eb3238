#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace kestrum {

// One upload's count of bytes sent, handed on in the order it is made and never
// below a count handed on before: the parts of a file report from several threads
// at once, and a part or an attempt that starts again counts from 0, which the
// count handed on does not show.
class RisingCount {
public:
    explicit RisingCount(std::function<void(std::int64_t)> report) : report_(std::move(report)) {}

    // Any thread. Hands on `count` when it is above every count handed on so far;
    // the report runs under this object's lock, so reports never cross.
    void operator()(std::int64_t count);

private:
    std::mutex lock_;
    std::int64_t reported_ = -1;
    std::function<void(std::int64_t)> report_;
};

}  // namespace kestrum
