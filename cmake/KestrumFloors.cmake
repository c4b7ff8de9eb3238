# What each floor may include. Each floor uses only the floors below it; only
# platform/ reaches the system libraries (curl, libvips, exiv2, libheif, libwebp,
# FFmpeg's libraries, libsecret and GLib, libsystemd, libuuid), and no platform
# header includes one, so the engine above sees none of them; no floor below ui/
# includes Qt.
# nlohmann/json is the shared JSON vocabulary and allowed everywhere.
#
# Checked when CMake configures and again before every build (the target
# kestrum_floors runs this file with cmake -P), so that an include added later
# fails the build with the file and the line named.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(_kestrum_system_headers
    "[<\"](curl|vips|exiv2|libheif|webp|libav[a-z]*|libsw[a-z]*|libsecret|glib|gio|gobject|systemd|uuid)[/.-]")
set(_kestrum_qt_headers "[<\"](Q[A-Z][A-Za-z]*|Qt[A-Za-z]*/)")
set(_kestrum_above_base "[<\"](platform|core|conversion|queue|ui|app|share)/")
set(_kestrum_above_platform "[<\"](core|conversion|queue|ui|app|share)/")
set(_kestrum_above_engine "[<\"](ui|app|share)/")

# "file|included header" pairs that are known and to be removed (none today).
set(_kestrum_floor_exceptions "")

# Appends to `problems_var` every include that matches `pattern` in the files of
# `folders` whose names end in one of `extensions`.
function(_kestrum_floor_rule source_dir folders extensions pattern why problems_var)
  set(problems ${${problems_var}})
  foreach(folder IN LISTS folders)
    set(globs)
    foreach(extension IN LISTS extensions)
      list(APPEND globs "${source_dir}/${folder}/*.${extension}")
    endforeach()
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})
    foreach(file IN LISTS files)
      file(RELATIVE_PATH name "${source_dir}" "${file}")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "${pattern}")
          continue()
        endif()
        string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
        if("${name}|${header}" IN_LIST _kestrum_floor_exceptions)
          continue()
        endif()
        string(STRIP "${line}" line)
        list(APPEND problems "  ${name}: ${line}\n      ${why}")
      endforeach()
    endforeach()
  endforeach()
  set(${problems_var} ${problems} PARENT_SCOPE)
endfunction()

function(kestrum_check_floors source_dir)
  set(sources "h;hpp;cpp;cc")
  set(headers "h;hpp")
  set(problems)
  _kestrum_floor_rule("${source_dir}" "base;core;conversion;queue" "${sources}" "${_kestrum_system_headers}"
    "a system library's header outside platform/: reach the library through a layer in platform/" problems)
  _kestrum_floor_rule("${source_dir}" "platform" "${headers}" "${_kestrum_system_headers}"
    "a platform header that includes a system library: keep that include in the .cpp file" problems)
  _kestrum_floor_rule("${source_dir}" "base;platform;core;conversion;queue" "${sources}" "${_kestrum_qt_headers}"
    "Qt below ui/: the engine's floors build without Qt" problems)
  _kestrum_floor_rule("${source_dir}" "base" "${sources}" "${_kestrum_above_base}"
    "base/ includes a floor above it" problems)
  _kestrum_floor_rule("${source_dir}" "platform" "${sources}" "${_kestrum_above_platform}"
    "platform/ includes a floor above it" problems)
  _kestrum_floor_rule("${source_dir}" "core;conversion;queue" "${sources}" "${_kestrum_above_engine}"
    "the engine includes a floor above it" problems)
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Includes that cross the floors (see cmake/KestrumFloors.cmake):\n${text}\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kestrum_check_floors("${KESTRUM_SOURCE_DIR}")
endif()
