#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// The computer's name as the desktop shows it (Settings, "About"): the pretty host
// name that systemd-hostnamed gives on the system bus, else PRETTY_HOSTNAME in
// /etc/machine-info (where hostnamed keeps it), else the host name. Trimmed; empty
// when there is none. The bus is asked with a bound of two seconds.
std::string computerName();

// The value of `key` in the text of an environment-style file such as
// /etc/machine-info (KEY=VALUE lines, shell quoting and backslash escapes, comments
// starting with # or ;); the last assignment counts. None when absent.
std::optional<std::string> machineInfoValue(std::string_view text, std::string_view key);

}  // namespace kestrum
