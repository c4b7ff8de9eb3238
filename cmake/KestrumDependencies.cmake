# Every library the engine links, from Debian's -dev packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavfilter libswscale libswresample libavutil)

# The system libraries behind platform/ (linked PRIVATE there; tests use them to check results).
add_library(kestrum_system_libraries INTERFACE)
target_link_libraries(kestrum_system_libraries INTERFACE
  PkgConfig::SECRET PkgConfig::SYSTEMD PkgConfig::UUID PkgConfig::CURL
  PkgConfig::VIPS PkgConfig::WEBP PkgConfig::EXIV2 PkgConfig::HEIF PkgConfig::FFMPEG)
