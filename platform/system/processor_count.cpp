/*
 * Asks sysconf for the online processors and clamps the answer; a failed query (-1) gives 1.
 */
#include "platform/system/processor_count.h"

#include <algorithm>

#include <unistd.h>

namespace kestrum {

int activeProcessorCount() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
}

}  // namespace kestrum
