#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/deletion_confirmation.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// A home of its own for a test: HOME and the XDG folders point into it, and
// user-dirs.dirs names its Pictures and Videos folders (both made).
class LibraryHome {
public:
    explicit LibraryHome(const std::filesystem::path& home);

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path pictures() const { return home_ / "Pictures"; }
    std::filesystem::path videos() const { return home_ / "Videos"; }
    std::filesystem::path cacheFile() const { return home_ / ".cache/kestrum-uploader/photo-library.json"; }
    std::filesystem::path homeTrash() const { return home_ / ".local/share/Trash"; }

private:
    std::filesystem::path home_;
    ScopedEnv homeEnv_, configEnv_, cacheEnv_, dataEnv_;
};

// A JPEG of width x height made by ffmpeg, then tagged by exiftool with
// `exiftoolArguments` (such as "-DateTimeOriginal=2024:05:01 08:30:00").
void makePhoto(const std::filesystem::path& file, int width, int height,
               const std::vector<std::string>& exiftoolArguments = {});
// A short H.264 video of width x height whose creation time, when given, ffmpeg
// writes ("2024-05-01T06:30:00Z").
void makeVideo(const std::filesystem::path& file, int width, int height,
               const std::optional<std::string>& creationTime);

// Answers deletion requests as told and remembers what it was asked.
class FakeDeletionConfirmation : public DeletionConfirmation {
public:
    explicit FakeDeletionConfirmation(bool answer) : answer_(answer) {}
    bool confirmDeletion(const std::vector<LibraryAsset>& assets) override {
        asked_.push_back(assets);
        return answer_;
    }
    const std::vector<std::vector<LibraryAsset>>& asked() const { return asked_; }

private:
    bool answer_;
    std::vector<std::vector<LibraryAsset>> asked_;
};

}  // namespace kestrum::testing
