/*
 * Chooses an upload route by backend and size, and converts routes to and from their names through
 * one table.
 */
#include "core/upload_route.h"

#include <array>
#include <utility>

namespace kestrum {

namespace {

// Read in both directions, so a new route needs a row here and a larger array size; without one
// routeName() gives "?", which uploadRouteNamed() does not read back.
constexpr std::array<std::pair<UploadRoute, std::string_view>, 3> names{{
    {UploadRoute::presigned, "presigned"},
    {UploadRoute::multipart, "multipart"},
    {UploadRoute::formData, "form-data"},
}};

}  // namespace

UploadRoute routeFor(const UploadBackend& backend, std::int64_t size) {
    if (!backend.usesStorageRoutes()) return UploadRoute::formData;
    return size < multipartThreshold ? UploadRoute::presigned : UploadRoute::multipart;
}

std::string_view routeName(UploadRoute route) {
    for (const auto& [value, name] : names) {
        if (value == route) return name;
    }
    return "?";
}

std::optional<UploadRoute> uploadRouteNamed(std::string_view name) {
    for (const auto& [value, known] : names) {
        if (known == name) return value;
    }
    return std::nullopt;
}

}  // namespace kestrum
