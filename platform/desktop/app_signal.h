#pragma once

#include <string_view>

namespace kestrum {

// The application's cross-process signals on the user's session bus: a signal
// "Notify" of one object that carries the signal's name as its one string, so an
// outside tool can send one with: gdbus emit --session --object-path
// /com/kestrums/uploader --signal com.kestrums.uploader.Notify
// "'com.kestrums.uploader.retry-trash'"
namespace AppSignal {

inline constexpr const char* objectPath = "/com/kestrums/uploader";
inline constexpr const char* interface = "com.kestrums.uploader";
inline constexpr const char* member = "Notify";

// Sends the signal to every observer on the bus. Throws BusError when there is no
// session bus or the signal cannot be sent.
void post(std::string_view name);

}  // namespace AppSignal

}  // namespace kestrum
