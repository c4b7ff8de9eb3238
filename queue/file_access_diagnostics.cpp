/*
 * Formats the facts about a file's access as one log line; the path overload gathers them and
 * leaves the text to the other.
 */
#include "queue/file_access_diagnostics.h"

namespace kestrum {

std::string fileAccessDiagnostics(const std::filesystem::path& file) {
    return fileAccessDiagnostics(FileAccessFacts::of(file));
}

std::string fileAccessDiagnostics(const FileAccessFacts& facts) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string names;
    // The comma goes in front of each later name, so "a" and "b" give "a,b".
    for (const auto& name : facts.extendedAttributes) names += (names.empty() ? "" : ",") + name;
    return std::string("readable=") + flag(facts.readable) + " writable=" + flag(facts.writable) +
           " deletable=" + flag(facts.deletable) + " parentWritable=" + flag(facts.parentWritable) +
           " immutable=" + flag(facts.immutable) + " owner=" + facts.owner + " xattrs=[" +
           (names.empty() ? "none" : names) + "]";
}

}  // namespace kestrum
