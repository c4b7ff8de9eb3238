#pragma once

#include <string_view>

namespace kestrum {

// The name of this process's executable, as lines of the shared log carry it.
std::string_view processName();

// Writes one message to the system journal, identified by the process name, with
// the subsystem and category as fields. Never fails; a missing journal is ignored.
void writeSystemLog(std::string_view message, std::string_view category = "diagnostics");

}  // namespace kestrum
