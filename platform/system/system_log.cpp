/*
 * Sends one message to the systemd journal as a set of fields, with the process name as its
 * identifier.
 */
#include "platform/system/system_log.h"

#include <cerrno>
#include <string>

#include <systemd/sd-journal.h>

namespace kestrum {

std::string_view processName() { return program_invocation_short_name; }

void writeSystemLog(std::string_view message, std::string_view category) {
    // The "%s" arguments need zero-terminated text, which a string_view does not promise, hence
    // the copies.
    const std::string text(message);
    const std::string identifier(processName());
    const std::string categoryText(category);
    sd_journal_send("MESSAGE=%s", text.c_str(), "SYSLOG_IDENTIFIER=%s", identifier.c_str(),
                    "KESTRUM_SUBSYSTEM=com.kestrums.uploader", "KESTRUM_CATEGORY=%s", categoryText.c_str(),
                    nullptr);
}

}  // namespace kestrum
