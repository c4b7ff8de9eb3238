#pragma once

#include <exception>
#include <string>

namespace kestrum {

// Errors as the removal of originals reads them. An error may carry the one that
// caused it (std::throw_with_nested); both functions follow that chain to its end.

// Whether the system refused for lack of permission (EACCES or EPERM), here or
// anywhere down the chain.
bool isPermissionDenied(const std::exception& error);

// Whether a copy found no room (ENOSPC, EDQUOT, EFBIG, or the Trash's own check),
// here or anywhere down the chain.
bool isOutOfSpace(const std::exception& error);

// For the log: each error's kind and code, the cause after " ← ", such as
// "TrashError cannotMove ← POSIX 13".
std::string errorChainText(const std::exception& error);

}  // namespace kestrum
