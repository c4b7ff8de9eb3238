/*
 * Recognises a cancelled transfer by rethrowing the stored exception and reading a caught
 * HttpError's code.
 */
#include "platform/http_error.h"

namespace kestrum {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& http) {
        return http.isCancelled();
    } catch (...) {
        return false;
    }
}

}  // namespace kestrum
