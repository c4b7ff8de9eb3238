#pragma once

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrum::testing {

// The error of type Error that `call` throws; a test failure when it throws none.
template <class Error>
Error thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected an error";
    throw std::logic_error("no error");
}

}  // namespace kestrum::testing
