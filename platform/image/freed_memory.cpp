/*
 * Asks glibc to release free heap memory, keeping no spare padding.
 */
#include "platform/image/freed_memory.h"

#include <malloc.h>

namespace kestrum {

void returnFreedMemory() { malloc_trim(0); }

}  // namespace kestrum
