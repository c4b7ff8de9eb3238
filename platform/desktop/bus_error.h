#pragma once

#include "base/typed_error.h"

namespace kestrum {

// Failures of calls on the user's session bus. The callers log them and go on: a
// desktop without a bus or without the service still uploads.
enum class BusErrorCode { noBus, failed };
using BusError = TypedError<BusErrorCode>;

}  // namespace kestrum
