/*
 * Settles on a display name by asking up to three sources in turn: a D-Bus property, a key in
 * /etc/machine-info, then gethostname. Each source reports failure as an empty optional, so an
 * unreachable bus or a missing file just moves the search on. The file's parser works on text
 * alone: one function picks the line, another undoes its quoting.
 */
#include "platform/system/host_name.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "base/text.h"

namespace kestrum {

namespace {

constexpr std::uint64_t busTimeoutMicroseconds = 2'000'000;

std::optional<std::string> hostnamedPrettyName() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    // Set before the call, since the library's default wait is far longer and would hold up
    // computerName().
    sd_bus_set_method_call_timeout(bus, busTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int result = sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                                  "org.freedesktop.hostname1", "PrettyHostname", &error, &value);
    // Both are released before the result is checked, so the failure path frees them too; `value`
    // is a separate heap string that outlives the bus.
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (result < 0 || value == nullptr) return std::nullopt;
    std::optional<std::string> name = trimmedOrNil(value);
    std::free(value);
    return name;
}

std::optional<std::string> machineInfoPrettyName() {
    std::ifstream in("/etc/machine-info");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const auto value = machineInfoValue(text.str(), "PRETTY_HOSTNAME");
    return value ? trimmedOrNil(*value) : std::nullopt;
}

std::optional<std::string> hostName() {
    char name[256] = {};
    // Offering one byte less than the buffer keeps the last zero in place, so a truncated name is
    // still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return trimmedOrNil(name);
}

// '\r' counts as blank so that lines ending in CRLF parse alike; '\n' never gets here, as the text
// is already split at it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One value after "=": quoted parts joined, unquoted white space at the end dropped.
std::string unquoted(std::string_view raw) {
    // For `My PC` followed by two blanks, `value` grows to 7 characters while `keep` stays at 5,
    // and the final resize cuts the blanks. Had they been inside quotes, `keep` would be 7.
    std::string value;
    std::size_t keep = 0;  // length of `value` without trailing unquoted blanks
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\'') {
            const auto end = raw.find('\'', i + 1);
            // A quote that is never closed runs to the end of the value.
            const auto stop = end == std::string_view::npos ? raw.size() : end;
            value.append(raw.substr(i + 1, stop - i - 1));
            keep = value.size();
            i = stop;
        } else if (c == '"') {
            for (++i; i < raw.size() && raw[i] != '"'; ++i) {
                // The escaped character is taken literally, so \" does not close the quotes; a
                // lone backslash at the very end stands for itself.
                if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value.push_back(raw[i]);
            }
            keep = value.size();
        } else if (c == '\\' && i + 1 < raw.size()) {
            value.push_back(raw[++i]);
            keep = value.size();
        } else {
            value.push_back(c);
            if (!isBlank(c)) keep = value.size();
        }
    }
    value.resize(keep);
    return value;
}

}  // namespace

std::optional<std::string> machineInfoValue(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
        if (name != key) continue;
        std::string_view raw = line.substr(equals + 1);
        while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
        // A later match replaces an earlier one, even with an empty value.
        found = unquoted(raw);
    }
    return found;
}

std::string computerName() {
    if (auto name = hostnamedPrettyName()) return *name;
    if (auto name = machineInfoPrettyName()) return *name;
    return hostName().value_or("");
}

}  // namespace kestrum
