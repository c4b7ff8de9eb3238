#pragma once

#include <string>

namespace kestrum {

// Opens a web page in the user's default browser. The program hands the models
// the desktop's own; tests record what was asked. Whether the browser came up is
// not reported: nothing in the models depends on it.
class PageOpener {
public:
    virtual ~PageOpener() = default;
    virtual void open(const std::string& url) = 0;
};

}  // namespace kestrum
