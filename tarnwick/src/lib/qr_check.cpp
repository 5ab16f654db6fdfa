/*
 * Computes HMAC-SHA-256 with OpenSSL's one-shot HMAC and builds the QR check from it; QrCheck
 * keeps only the MAC's first four bytes, as upper-case hex. A failed or short MAC throws rather
 * than returning a partial one.
 */
#include "lib/qr_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tarnwick {

std::array<std::uint8_t, 32> HmacSha256(std::string_view key, std::string_view data) {
    std::array<std::uint8_t, 32> mac{};
    unsigned int size = 0;
    // The one-shot form keeps no context of its own.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac.data(), &size) ||
        size != mac.size())
        throw std::runtime_error("HMAC-SHA-256 failed");
    return mac;
}

std::string QrCheck(std::string_view factor, std::string_view content) {
    const auto mac = HmacSha256(factor, content);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string check;
    // Each byte gives two digits, high nibble first: 0x3A becomes "3A", so four bytes make eight
    // characters.
    for (std::size_t i = 0; i < 4; ++i) {
        check += kHex[mac[i] >> 4];
        check += kHex[mac[i] & 0x0F];
    }
    return check;
}

} // namespace tarnwick
