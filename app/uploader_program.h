#pragma once

#include <string>
#include <vector>

namespace kestrum {

// kestrum-uploader from its command line to its exit status: the one running
// instance, the services the windows use, the application and the event loop.
// Made after the QApplication, on the main thread.
class UploaderProgram {
public:
    int run(const std::vector<std::string>& arguments);
};

}  // namespace kestrum
