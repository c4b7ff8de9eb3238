/*
 * Passes bytes through a Perl one-liner, by way of a temporary file, and returns what it prints.
 */
#include "support/zlib_tool.h"

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

namespace {

std::string throughPerl(const char* function, const std::string& bytes) {
    const TempDir dir;
    writeFile(dir / "in", bytes);
    // Undefining $/ makes Perl read the whole file at once, and binmode on both ends keeps the
    // bytes unchanged.
    const std::string script = std::string("use Compress::Zlib; open my $f, '<', $ARGV[0] or die; binmode $f; "
                                           "local $/; my $out = ") + function +
                               "(<$f>); defined $out or exit 1; binmode STDOUT; print $out;";
    const auto result = runTool({"perl", "-e", script, (dir / "in").string()});
    // Failure gives an empty string, as does a stream that holds no data.
    return result.status == 0 ? result.output : std::string();
}

}  // namespace

std::string zlibCompressed(const std::string& bytes) { return throughPerl("compress", bytes); }

std::string zlibInflated(const std::string& stream) { return throughPerl("uncompress", stream); }

}  // namespace kestrum::testing
