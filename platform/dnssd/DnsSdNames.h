#pragma once
// Checks on the names that DNS-SD brings in from the network (or from the
// static list) before the librarian shows them or connects to them.
#include <string_view>

namespace platform {

// The longest service instance name DNS-SD allows, in bytes.
constexpr std::size_t kMaxServiceNameLength = 63;
// The longest host name in text form, in bytes, without its final dot.
constexpr std::size_t kMaxHostTargetLength = 253;

// A service instance name: 1 to 63 bytes of UTF-8 text without control
// characters. It is shown to the user, never part of an endpoint.
bool IsUsableServiceName(std::string_view name);

// A host target: dot-separated labels of 1 to 63 letters, digits, '-' or
// '_' (neither beginning nor ending with '-'), at most 253 bytes, with one optional final dot (as DNS-SD gives host
// names). An IPv4 address passes; nothing that could change the meaning of
// a "tcp://host:port" endpoint (':', '/', '*', '[', ';', '@', blanks, ...)
// does.
bool IsUsableHostTarget(std::string_view host);

}  // namespace platform
