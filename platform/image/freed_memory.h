#pragma once

namespace kestrum {

// Gives the memory this process has freed back to the system. The C library keeps
// freed blocks for reuse, in a separate arena for each thread, so a process that
// converted large pictures on several threads would otherwise go on holding what
// each of them once needed.
void returnFreedMemory();

}  // namespace kestrum
