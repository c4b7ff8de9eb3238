#pragma once

#include <optional>

#include "support/temp_dir.h"

namespace kestrum::testing {

// A home folder and every XDG base folder (config, data, cache, state, runtime) of
// the test process's own, below one temporary folder, set in the environment by the
// suite's main before the first test and removed when it ends: no test reads or
// writes the settings, logs, keyring files or Trash of whoever runs the suite, even
// a test that makes no folders of its own. A process started with them already set
// (a child of a test, a desktop session of the tests' own) keeps them.
class PrivateFolders {
public:
    PrivateFolders();

    // The variable that names the folder holding them, inherited by child processes.
    static constexpr const char* kVariable = "KESTRUM_TEST_FOLDERS";

private:
    std::optional<TempDir> root_;  // none when they were already set
};

}  // namespace kestrum::testing
