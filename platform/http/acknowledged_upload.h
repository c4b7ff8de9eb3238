#pragma once

#include <cstdint>
#include <optional>

namespace kestrum {

// The body bytes of one request that the receiving end has taken: those handed to
// the connection less those its socket still holds unacknowledged. The socket's
// count also holds the request's headers and, over TLS, the records' framing, so
// the difference can fall below 0 or below an earlier one; the count kept here
// never does. It reaches the whole body once the answer shows that all arrived.
class AcknowledgedUpload {
public:
    // `written`: body bytes handed to the connection so far; `unacknowledged`: what
    // its socket still holds, none when the socket cannot be asked (then what was
    // written is the best known). Returns the count.
    std::int64_t update(std::int64_t written, std::optional<std::int64_t> unacknowledged);
    // The answer has come: everything written was taken.
    std::int64_t complete(std::int64_t written);
    // Another request of the same transfer (a followed redirect) starts from 0.
    void restart() { count_ = 0; }
    std::int64_t count() const { return count_; }

private:
    std::int64_t count_ = 0;
};

// The bytes a connected TCP socket holds that its peer has not acknowledged yet;
// none when the descriptor cannot say.
std::optional<std::int64_t> unacknowledgedBytes(int socket);

}  // namespace kestrum
