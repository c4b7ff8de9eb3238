#include "platform/system/settings_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/directory.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_lock.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

namespace {

// The file's text; none when there is no file. Any other failure to read throws,
// so that a change never replaces a file it could not read.
std::optional<std::string> readText(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw SettingsError(SettingsErrorCode::cannotRead,
                            "Couldn't read settings from " + path.string() + " (" + std::strerror(errno) + ").");
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) return text;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SettingsError(SettingsErrorCode::cannotRead,
                                "Couldn't read settings from " + path.string() + " (" + std::strerror(errno) + ").");
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// None when the text is not a JSON object.
std::optional<nlohmann::json> parseObject(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

nlohmann::json SettingsFile::read() const {
    std::optional<std::string> text;
    try {
        text = readText(path_);
    } catch (const SettingsError&) {
        // A reader sees defaults; only a change must not go on.
    }
    if (!text) return nlohmann::json::object();
    return parseObject(*text).value_or(nlohmann::json::object());
}

std::optional<nlohmann::json> SettingsFile::readIfReadable() const {
    std::optional<std::string> text;
    try {
        text = readText(path_);
    } catch (const SettingsError&) {
        return std::nullopt;
    }
    if (!text) return nlohmann::json::object();
    return parseObject(*text);
}

std::optional<nlohmann::json> SettingsFile::value(std::string_view key) const {
    auto object = read();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return *it;
}

void SettingsFile::set(std::string_view key, nlohmann::json value) const {
    update([&](nlohmann::json& object) { object[std::string(key)] = std::move(value); });
}

void SettingsFile::remove(std::string_view key) const {
    update([&](nlohmann::json& object) { object.erase(std::string(key)); });
}

void SettingsFile::update(const std::function<void(nlohmann::json&)>& change) const {
    try {
        const Directory folder = Directory::create(path_.parent_path());
        // Only a write needs the lock: in a folder that cannot be written, a change
        // that changes nothing still passes.
        std::optional<FileLock> lock;
        std::optional<FileError> lockError;
        try {
            lock.emplace(FileLock::acquire(path_.string() + ".lock"));
        } catch (const FileError& error) {
            lockError = error;
        }

        nlohmann::json object = nlohmann::json::object();
        std::optional<nlohmann::json> before;
        if (auto text = readText(path_)) {
            if (auto parsed = parseObject(*text)) {
                object = *parsed;
                before = std::move(parsed);
            } else if (!text->empty() && lock) {
                // Unreadable settings are kept aside, not overwritten by a smaller file.
                std::error_code error;
                std::filesystem::rename(path_, path_.string() + ".unreadable", error);
            }
        }
        change(object);
        if (before && *before == object) return;
        if (lockError) throw *lockError;
        // A file made read-only (by an administrator, a dotfiles tool) is not replaced
        // behind its owner's back, though its folder would allow the rename.
        if (::access(path_.c_str(), W_OK) != 0 && errno != ENOENT) throw FileError::cannotWrite(path_, errno);
        folder.replaceFile(path_.filename().string(), object.dump(2) + "\n");
    } catch (const FileError& error) {
        throw SettingsError(SettingsErrorCode::cannotWrite,
                            "Couldn't save settings to " + path_.string() + " (" + error.what() + ")");
    }
}

bool SettingsFile::usable(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return std::filesystem::is_directory(path.parent_path(), error);
}

}  // namespace kestrum
