/*
 * Makes, reads, prints and hashes UUIDs, leaving generation and text conversion to libuuid and
 * keeping just the 16 raw bytes.
 */
#include "platform/system/uuid.h"

#include <cstring>

#include <uuid/uuid.h>

namespace kestrum {

Uuid Uuid::make() {
    Uuid result;
    uuid_generate_random(result.bytes_.data());
    return result;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    // uuid_parse wants a zero-terminated string: 36 characters and the terminator.
    char buffer[37];
    std::memcpy(buffer, text.data(), 36);
    buffer[36] = '\0';
    Uuid result;
    if (uuid_parse(buffer, result.bytes_.data()) != 0) return std::nullopt;
    return result;
}

std::string Uuid::text() const {
    char buffer[37];
    uuid_unparse_upper(bytes_.data(), buffer);
    return std::string(buffer, 36);
}

bool Uuid::isNil() const {
    for (auto byte : bytes_) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace kestrum

std::size_t std::hash<kestrum::Uuid>::operator()(const kestrum::Uuid& uuid) const noexcept {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, uuid.bytes().data(), 8);
    std::memcpy(&low, uuid.bytes().data() + 8, 8);
    // Multiplying one half first keeps a UUID whose halves are equal from cancelling out to 0, as
    // a plain XOR would.
    return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
