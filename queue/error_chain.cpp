/*
 * Classifies an exception by the operating system codes it carries and renders it as log text, in
 * each case going on through its nested causes. The public functions share one shape: look at the
 * given error by its dynamic type, then pass themselves to withCause, which unwraps one level and
 * calls back with the inner error. The recursion ends at an error without a cause or at a cause
 * that is not a std::exception. The two yes-or-no questions stop at the first match, while the
 * text takes in the whole chain.
 */
#include "queue/error_chain.h"

#include <cerrno>
#include <system_error>

#include "platform/photos/photo_library.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

namespace {

bool isPermissionErrno(int value) { return value == EACCES || value == EPERM; }

// An error code's number is an errno only in these two categories; elsewhere 13 could mean
// something unrelated, so callers check this before they compare values.
bool isErrnoCategory(const std::error_category& category) {
    return category == std::generic_category() || category == std::system_category();
}

const char* trashCodeName(TrashErrorCode code) {
    switch (code) {
        case TrashErrorCode::notFound: return "notFound";
        case TrashErrorCode::notRegularFile: return "notRegularFile";
        case TrashErrorCode::changed: return "changed";
        case TrashErrorCode::noTrash: return "noTrash";
        case TrashErrorCode::cannotMove: return "cannotMove";
        case TrashErrorCode::noSpace: return "noSpace";
        case TrashErrorCode::desktopRefused: return "desktopRefused";
        case TrashErrorCode::desktopTimedOut: return "desktopTimedOut";
    }
    return "?";
}

// The error this one wraps, if any.
std::exception_ptr causeOf(const std::exception& error) {
    // Finds a cause only when the thrown object also derives from std::nested_exception, as
    // std::throw_with_nested arranges. The pointer can still be null when no exception was being
    // handled at that moment; withCause takes that as no cause.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested != nullptr ? nested->nested_ptr() : nullptr;
}

template <class Visit>
auto withCause(const std::exception& error, Visit visit, decltype(visit(error)) none) {
    const auto cause = causeOf(error);
    if (!cause) return none;
    try {
        // Rethrowing is how the object behind an exception_ptr is reached. The visitor runs inside
        // the handler, so it should return a value and keep no reference to `inner`.
        std::rethrow_exception(cause);
    } catch (const std::exception& inner) {
        return visit(inner);
    } catch (...) {
        return none;
    }
}

}  // namespace

bool isPermissionDenied(const std::exception& error) {
    if (const auto* trash = dynamic_cast<const TrashError*>(&error); trash && isPermissionErrno(trash->osError())) {
        return true;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system && isErrnoCategory(system->code().category()) && isPermissionErrno(system->code().value())) {
        return true;
    }
    return withCause(error, [](const std::exception& inner) { return isPermissionDenied(inner); }, false);
}

bool isOutOfSpace(const std::exception& error) {
    const auto isSpaceErrno = [](int value) { return value == ENOSPC || value == EDQUOT || value == EFBIG; };
    if (const auto* trash = dynamic_cast<const TrashError*>(&error); trash && isSpaceErrno(trash->osError())) {
        return true;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system && isErrnoCategory(system->code().category()) && isSpaceErrno(system->code().value())) {
        return true;
    }
    return withCause(error, [](const std::exception& inner) { return isOutOfSpace(inner); }, false);
}

std::string errorChainText(const std::exception& error) {
    std::string text;
    if (const auto* trash = dynamic_cast<const TrashError*>(&error)) {
        text = std::string("TrashError ") + trashCodeName(trash->code());
        if (trash->osError() != 0) text += " \u2190 POSIX " + std::to_string(trash->osError());
    } else if (const auto* library = dynamic_cast<const PhotoLibraryError*>(&error)) {
        text = library->code() == PhotoLibraryErrorCode::userDeclined ? "PhotoLibraryError userDeclined"
                                                                      : "PhotoLibraryError ?";
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        text = (isErrnoCategory(system->code().category()) ? std::string("POSIX") : system->code().category().name()) +
               " " + std::to_string(system->code().value());
    } else {
        text = error.what();
    }
    const auto cause =
        withCause(error, [](const std::exception& inner) { return errorChainText(inner); }, std::string());
    // An empty text adds no arrow. A runtime_error "copy failed" wrapping a generic-category code
    // 28 gives "copy failed ← POSIX 28".
    if (!cause.empty()) text += " \u2190 " + cause;
    return text;
}

}  // namespace kestrum
