/*
 * Supplies exiftool arguments that put the same place into Exif, XMP and IPTC, and searches
 * exiftool's text report for what is left of it. The report functions work on a string, so one
 * exiftool run can serve many checks. The words in locationLines match the values in the tag
 * lists, so a change to one needs a change to the other.
 */
#include "support/location_fixtures.h"

#include "support/run_tool.h"

namespace kestrum::testing {

// A const at namespace scope is private to its file unless declared extern first, so these lists
// need the header's declarations to be visible to other files.
const std::vector<std::string> kCameraTags{"-Make=Kestrum", "-DateTimeOriginal=2024:05:06 07:08:09"};
const std::vector<std::string> kExifGpsTags{"-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522",
                                            "-GPSLongitudeRef=E", "-GPSAltitude=35"};
const std::vector<std::string> kXmpLocationTags{"-XMP-exif:GPSLatitude=48.8566N", "-XMP-exif:GPSLongitude=2.3522E",
                                                "-XMP-photoshop:City=Paris",
                                                "-XMP-iptcExt:LocationShownSublocation=Louvre", "-XMP-dc:Title=Trip"};
const std::vector<std::string> kIptcPlaceTags{"-IPTC:City=Paris", "-IPTC:Sub-location=Louvre",
                                              "-IPTC:Keywords=holiday"};

std::string exiftoolReport(const std::filesystem::path& file) {
    // -a keeps tags that occur more than once, and -n leaves coordinates as decimals, which the
    // search for 48.85 needs.
    return runTool({"exiftool", "-a", "-G1", "-s", "-n", file.string()}).output;
}

std::string locationLines(const std::string& report) {
    std::string found;
    std::size_t at = 0;
    while (at < report.size()) {
        // The minimum covers a last line without a newline, where find returns npos.
        const auto end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        for (const char* word : {"GPS", "Location", "City", "State", "Country", "Sublocation", "Sub-location", "48.85",
                                 "2.352", "Paris", "Louvre"}) {
            if (line.find(word) != std::string::npos) {
                found += line + "\n";
                // One match is enough: a City line with Paris holds two of the words but is added
                // once.
                break;
            }
        }
        at = end + 1;
    }
    return found;
}

bool reports(const std::string& report, const std::string& tag, const std::string& value) {
    std::size_t at = 0;
    while (at < report.size()) {
        const auto end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        // Advancing before the checks lets the continue below skip a line without looping on it
        // forever.
        at = end + 1;
        // "[Group]   Name   : value"
        const auto group = line.find(']');
        const auto colon = line.find(" : ");
        if (group == std::string::npos || colon == std::string::npos) continue;
        const auto name = line.find_first_not_of(' ', group + 1);
        const auto nameEnd = line.find(' ', name);
        // Name and value must match whole, so Make does not match MakerNote. The group is ignored,
        // and the first " : " splits the line, so colons inside a date do no harm.
        if (line.substr(name, nameEnd - name) == tag && line.substr(colon + 3) == value) return true;
    }
    return false;
}

}  // namespace kestrum::testing
