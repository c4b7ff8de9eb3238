/*
 * Sorts the arguments, in one pass, into items, the help flag and an error.
 */
#include "share/share_command_line.h"

namespace kestrum {

ShareCommandLine ShareCommandLine::parse(const std::vector<std::string>& arguments) {
    ShareCommandLine line;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            line.help = true;
        } else if (options && argument.size() > 1 && argument.front() == '-') {
            // The first unknown option is the one reported; parsing goes on, so a later "--help"
            // is still seen.
            if (!line.error) line.error = "unknown option " + argument;
        } else {
            line.items.push_back(argument);
        }
    }
    return line;
}

}  // namespace kestrum
