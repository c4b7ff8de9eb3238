/*
 * Walks the whole argument list once and sets a flag per exact match; order, repeats and unknown
 * arguments change nothing.
 */
#include "app/launch_arguments.h"

namespace kestrum {

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
    LaunchArguments launch;
    for (const auto& argument : arguments) {
        if (argument == backgroundSwitch) launch.background = true;
        if (argument == checkFolderAccessSwitch) launch.checkFolderAccess = true;
    }
    return launch;
}

}  // namespace kestrum
