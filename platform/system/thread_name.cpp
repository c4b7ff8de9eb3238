#include "platform/system/thread_name.h"

#include <string>

#include <pthread.h>

namespace kestrum {

void nameCurrentThread(std::string_view name) {
    // Longer names are refused, not cut.
    const std::string kept(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace kestrum
