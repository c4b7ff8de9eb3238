/*
 * Runs exiv2's process-wide setup inside one call_once, so threads racing on the first call wait
 * until it is complete.
 */
#include "platform/image/exiv2_runtime.h"

#include <mutex>

#include <exiv2/exiv2.hpp>

namespace kestrum {

void Exiv2Runtime::ensureStarted() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

}  // namespace kestrum
