#pragma once

#include <string>

namespace kestrum::testing {

// zlib streams made and read by Perl's Compress::Zlib (it comes with exiftool's
// Perl), so that tests judge compressed metadata with a reader of their own.
std::string zlibCompressed(const std::string& bytes);
// Empty when the stream cannot be inflated.
std::string zlibInflated(const std::string& stream);

}  // namespace kestrum::testing
