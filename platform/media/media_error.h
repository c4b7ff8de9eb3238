#pragma once

#include <string>

#include "base/typed_error.h"

namespace kestrum {

// Errors of the media libraries (opening, reading, writing a media file), with
// the library's own text; the video converter passes them on unchanged, except
// `notSupported` (a stream the chosen container cannot hold), which it reports as
// a file type that cannot be written, and `failed` (a step of a conversion that
// went wrong, the text says which), which it reports as a failed conversion.
enum class MediaErrorCode { cannotOpen, cannotRead, cannotWrite, notSupported, failed };
using MediaError = TypedError<MediaErrorCode>;

// The media libraries' text for one of their negative error numbers.
std::string mediaErrorText(int averror);

}  // namespace kestrum
