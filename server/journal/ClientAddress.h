// The address a journal log-on counts against: the peer's, or, when the peer
// is a proxy on this host, the last address of X-Forwarded-For. Addresses
// are kept as one 16-byte form, so every spelling of one is one key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vostrel {

// IPv6 bytes; an IPv4 address is held as ::ffff:a.b.c.d.
struct ClientAddress {
  uint8_t bytes[16] = {};
  bool operator==(const ClientAddress&) const = default;
};

// The longest address text taken: an IPv6 text with a dotted tail.
constexpr std::size_t kAddressTextMax = 45;
constexpr char kForwardedForName[] = "X-Forwarded-For";

// An IPv4 address in network order, as the socket layer gives it.
ClientAddress FromIPv4NetworkOrder(uint32_t address);

// Strict reading of length bytes: four decimals 0 to 255 without leading
// zeros joined by dots, or an IPv6 text (hex groups of 1 to 4 digits, at most
// one "::", optionally a dotted IPv4 tail). Nothing else is an address: no
// spaces, brackets, ports or zone names. False leaves out untouched.
bool ParseAddressText(const char* text, std::size_t length, ClientAddress* out);

// 127.0.0.0/8, or ::1.
bool IsLoopback(const ClientAddress& address);

// Dotted text for an IPv4 address, else the shortest IPv6 text (lower case,
// the longest run of two or more zero groups as "::").
std::string AddressText(const ClientAddress& address);

// The peer (network order), or when it is on the loopback network the last
// address of the last X-Forwarded-For line of the request's header block
// when that is an address; otherwise the peer.
ClientAddress ClientOf(uint32_t peerNetworkOrder, const char* request);

}  // namespace vostrel
