#pragma once

#include <filesystem>
#include <string>

#include "platform/files/file_access_facts.h"

namespace kestrum {

// One log line on why a file may not move: "readable=true writable=false
// deletable=false parentWritable=false immutable=false owner=ann xattrs=[user.origin]"
// ("xattrs=[none]" without extended attributes).
std::string fileAccessDiagnostics(const std::filesystem::path& file);
std::string fileAccessDiagnostics(const FileAccessFacts& facts);

}  // namespace kestrum
