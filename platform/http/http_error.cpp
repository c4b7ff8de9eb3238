/*
 * Builds the fixed exception that stands for a stopped transfer.
 */
#include "platform/http/http_error.h"

namespace kestrum {

CancelledError transferCancelled() { return CancelledError("The transfer was cancelled."); }

}  // namespace kestrum
