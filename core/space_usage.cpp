/*
 * Writes storage usage as text; a quota of zero or less counts as unknown.
 */
#include "core/space_usage.h"

#include "base/byte_count.h"

namespace kestrum {

std::string SpaceUsage::summary() const {
    if (!available || *available < 1) return formatByteCount(used) + " used";
    return formatByteCount(used) + " of " + formatByteCount(*available) + " used";
}

}  // namespace kestrum
