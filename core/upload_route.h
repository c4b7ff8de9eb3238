#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/upload_backend.h"

namespace kestrum {

// The three ways a file's contents reach the drive (see Uploader).
enum class UploadRoute { presigned, multipart, formData };

// Files from this size on go to an S3 backend as a multipart upload.
inline constexpr std::int64_t multipartThreshold = 104'857'600;

// A backend whose driver is exactly "s3" with direct upload takes one presigned PUT
// below 104,857,600 bytes and a multipart upload from that size on; every other
// backend takes the form-data route, whatever the size.
UploadRoute routeFor(const UploadBackend& backend, std::int64_t size);

// "presigned", "multipart", "form-data".
std::string_view routeName(UploadRoute route);
std::optional<UploadRoute> uploadRouteNamed(std::string_view name);

}  // namespace kestrum
