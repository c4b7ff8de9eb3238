/*
 * Builds a home folder and small media files for photo library tests. LibraryHome redirects the
 * environment before it makes the folders and the user-dirs.dirs that names them. makePhoto and
 * makeVideo draw a single colour with ffmpeg through makeClip; photo tags need a second step with
 * exiftool, while a video's creation time goes into the same ffmpeg run.
 */
#include "support/photo_library_fixture.h"

#include <stdexcept>

#include "support/ffmpeg_fixtures.h"
#include "support/run_tool.h"

namespace kestrum::testing {

LibraryHome::LibraryHome(const std::filesystem::path& home)
    : home_(home),
      homeEnv_("HOME", home.string()),
      configEnv_("XDG_CONFIG_HOME", (home / ".config").string()),
      cacheEnv_("XDG_CACHE_HOME", (home / ".cache").string()),
      dataEnv_("XDG_DATA_HOME", (home / ".local/share").string()) {
    std::filesystem::create_directories(pictures());
    std::filesystem::create_directories(videos());
    // $HOME is written literally and left for the file's reader to expand; HOME already names this
    // home by now.
    writeFile(home / ".config/user-dirs.dirs",
              "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
              "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
}

void makePhoto(const std::filesystem::path& file, int width, int height,
               const std::vector<std::string>& exiftoolArguments) {
    std::filesystem::create_directories(file.parent_path());
    // The colour source has no end of its own, so the limit of one frame is what stops ffmpeg. A
    // 640 by 480 photo asks for "s=640x480".
    makeClip(file, {"-f", "lavfi", "-i", "color=c=orange:s=" + std::to_string(width) + "x" + std::to_string(height),
                    "-frames:v", "1"});
    if (exiftoolArguments.empty()) return;
    // Without -overwrite_original, exiftool would leave a backup copy beside the photo.
    std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
    argv.insert(argv.end(), exiftoolArguments.begin(), exiftoolArguments.end());
    argv.push_back(file.string());
    if (runTool(argv).status != 0) throw std::runtime_error("exiftool failed on " + file.string());
}

void makeVideo(const std::filesystem::path& file, int width, int height,
               const std::optional<std::string>& creationTime) {
    std::filesystem::create_directories(file.parent_path());
    // yuv420p halves the colour planes both ways, so libx264 needs an even width and height.
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "color=c=blue:d=0.2:s=" + std::to_string(width) + "x" + std::to_string(height),
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    if (creationTime) {
        arguments.push_back("-metadata");
        arguments.push_back("creation_time=" + *creationTime);
    }
    makeClip(file, arguments);
}

}  // namespace kestrum::testing
