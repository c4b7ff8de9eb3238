#pragma once

namespace kestrum {

// exiv2 keeps process-wide state (the XMP toolkit) that must be set up once,
// before threads use it.
class Exiv2Runtime {
public:
    // Starts exiv2 on the first call (HEIF and AVIF reading on, its own warnings
    // off); later calls return at once. From any thread.
    static void ensureStarted();

    Exiv2Runtime() = delete;
};

}  // namespace kestrum
