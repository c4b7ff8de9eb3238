/*
 * Builds the two errors of the location strip, each pairing a code with a readable sentence.
 */
#include "conversion/metadata/metadata_rewrite_error.h"

#include <string>

namespace kestrum {

// The reason is a phrase without a final period, such as "a chunk runs past the end".
MetadataRewriteError MetadataRewriteError::cannotRewrite(const char* reason) {
    return MetadataRewriteError(MetadataRewriteErrorCode::cannotRewrite,
                                std::string("The location data cannot be removed without re-encoding: ") + reason +
                                    ".");
}

MetadataRewriteError MetadataRewriteError::unknownContainer() {
    return MetadataRewriteError(MetadataRewriteErrorCode::unknownContainer,
                                "The file is not a JPEG, PNG, TIFF, WebP, HEIC or AVIF image.");
}

}  // namespace kestrum
