// The addresses that stay on this machine: 127.0.0.0/8, ::1 and IPv4-mapped
// 127.x addresses (::ffff:127.0.0.1). The stand-in device library and the
// terminal emulator reach, accept and listen on nothing else unless the
// LAN is allowed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace common {

inline bool IsLoopback(const in_addr &address) { return (ntohl(address.s_addr) >> 24) == 127; }

inline bool IsLoopback(const in6_addr &address) {
    return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
}

// False for any family but IPv4 and IPv6.
inline bool IsLoopback(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET) return IsLoopback(reinterpret_cast<const sockaddr_in &>(address).sin_addr);
    if (address.ss_family == AF_INET6) return IsLoopback(reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr);
    return false;
}

} // namespace common
