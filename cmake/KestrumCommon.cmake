# Build settings shared by every target: language level, warnings, sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

add_library(kestrum_build_settings INTERFACE)
target_compile_options(kestrum_build_settings INTERFACE -Wall -Wextra)
target_compile_definitions(kestrum_build_settings INTERFACE
  KESTRUM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(KESTRUM_SANITIZE)
  target_compile_options(kestrum_build_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kestrum_build_settings INTERFACE -fsanitize=address,undefined)
endif()

# The headers most of a floor's files include, parsed once per library rather than
# once per file: the engine's, and the views' with Qt's.
set(KESTRUM_ENGINE_HEADERS
  <nlohmann/json.hpp> <algorithm> <chrono> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <vector>)
set(KESTRUM_VIEW_HEADERS ${KESTRUM_ENGINE_HEADERS} <QtWidgets>)
