#pragma once

#include "base/typed_error.h"

namespace kestrum {

// Errors of the image libraries (libvips, libheif, libwebp, exiv2), with the
// library's own text: a file that cannot be read as an image, or an image or its
// metadata that cannot be written. The image converter turns them into its own
// errors.
enum class ImageErrorCode { cannotRead, cannotWrite };
using ImageError = TypedError<ImageErrorCode>;

}  // namespace kestrum
