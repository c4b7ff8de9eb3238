#pragma once

namespace kestrum {

// Active processors of this machine (at least 1, at most 1024).
int activeProcessorCount();

}  // namespace kestrum
