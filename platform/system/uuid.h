#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// A random (version 4) UUID; its text is upper case, as folder names and job
// records spell it.
class Uuid {
public:
    Uuid() = default;  // the nil UUID

    static Uuid make();
    // Accepts either letter case; none for anything that is not a UUID.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;
    bool isNil() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kestrum

template <>
struct std::hash<kestrum::Uuid> {
    std::size_t operator()(const kestrum::Uuid& uuid) const noexcept;
};
