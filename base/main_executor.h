#pragma once

#include <functional>

namespace kestrum {

// Where state "of the main thread" is touched. The programs post to the Qt event
// loop; tests drain a ManualExecutor so that every interleaving is deterministic.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace kestrum
