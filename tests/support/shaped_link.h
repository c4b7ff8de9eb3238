#pragma once

namespace kestrum::testing {

// A slow uplink for a test: the loopback of a private network namespace (made
// without root, `unshare -rn`) with an MTU of 1500 and a token bucket of 2 Mbit/s,
// so a sender's socket holds what the link has not carried yet, as on a real
// uplink. (A server that reads slowly would not show that: its kernel takes the
// bytes into its own buffer.) Every server the test starts there is behind the link.
//
// First thing in a test body:   if (!onShapedLink()) return;
// In the test's own process this runs the test again in a child inside such a
// namespace, makes the child's result this test's (or skips it, saying why, where
// this machine cannot make the namespace) and returns false; in the child it
// returns true and the test goes on.
bool onShapedLink();

}  // namespace kestrum::testing
