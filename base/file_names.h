#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// One safe file-name component made from a name that came from outside (a shared
// item's name, a name from the service): "/" and control characters become "_",
// "." and ".." become "_", an empty name becomes `fallback`, and a name over 255
// bytes is shortened at a character boundary, keeping its extension when it can.
std::string safeFileNameComponent(std::string_view name, std::string_view fallback = "file");

// `name` within `maxBytes`: unchanged when it fits, else cut at a character
// boundary, keeping its extension (up to 32 bytes, and less than half the room)
// whole. A cut name is never empty, "." or "..".
std::string shortenedFileName(std::string_view name, std::size_t maxBytes);

// Whether the text names exactly one entry of a folder: not empty, without "/" or
// NUL, and neither "." nor "..".
bool isSingleComponent(std::string_view name);

// Whether the text is a file's absolute path in normal form: it begins with "/",
// and every component is single (no empty, "." or ".." one), so it has no "//" and
// no trailing "/"; "/" itself names no file.
bool isNormalAbsolutePath(std::string_view path);

}  // namespace kestrum
