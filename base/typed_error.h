#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kestrum {

// Every failing call throws one of these: an enumeration case for the caller to
// decide on, and the user-facing text of that case.
template <class Code>
class TypedError : public std::runtime_error {
public:
    TypedError(Code code, std::string description)
        : std::runtime_error(std::move(description)), code_(code) {}

    Code code() const noexcept { return code_; }
    std::string description() const { return what(); }

private:
    Code code_;
};

}  // namespace kestrum
