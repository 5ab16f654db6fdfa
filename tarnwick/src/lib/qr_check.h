// The check that ends the content of a consumption QR code
// (docs/terminal-link.md, "QR-code content"): a keyed MAC, so that only a
// holder of the factor can make a check that fits a content.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// HMAC-SHA-256 (RFC 2104, FIPS 180-4) of `data` under `key`.
std::array<std::uint8_t, 32> HmacSha256(std::string_view key, std::string_view data);

// The CHECK of a QR content: the HMAC-SHA-256 of `content` (everything
// before "|CHECK") keyed with the factor, cut to its first four bytes and
// written as eight upper-case hex digits.
std::string QrCheck(std::string_view factor, std::string_view content);

} // namespace tarnwick
