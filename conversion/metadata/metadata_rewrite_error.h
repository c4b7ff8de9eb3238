#pragma once

#include "base/typed_error.h"

namespace kestrum {

enum class MetadataRewriteErrorCode {
    // The file's layout does not let its metadata be rewritten without touching the
    // image data (or without a doubt about it): re-encode instead.
    cannotRewrite,
    // Not a JPEG, PNG, TIFF, WebP, HEIC or AVIF file.
    unknownContainer,
};

// Why a lossless location strip cannot be made.
class MetadataRewriteError : public TypedError<MetadataRewriteErrorCode> {
public:
    using TypedError::TypedError;

    static MetadataRewriteError cannotRewrite(const char* reason);
    static MetadataRewriteError unknownContainer();
};

}  // namespace kestrum
