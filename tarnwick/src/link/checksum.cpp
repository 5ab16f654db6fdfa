#include "link/checksum.h"

#include <array>

namespace tarnwick::link {
namespace {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000u) ? static_cast<std::uint16_t>((c << 1) ^ 0x1021u)
                              : static_cast<std::uint16_t>(c << 1);
        table[i] = c;
    }
    return table;
}

constexpr auto kCrc32Table = MakeCrc32Table();

// Tables for eight bytes at a time: slice[k][b] is the CRC of byte b
// followed by k zero bytes. Bulk pages (tens of kilobytes per frame) are
// checked several times faster than byte by byte, with the same result.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrc32Slices() {
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = MakeCrc32Table();
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t b = 0; b < 256; ++b)
            slices[k][b] = (slices[k - 1][b] >> 8) ^ slices[0][slices[k - 1][b] & 0xFFu];
    return slices;
}

constexpr auto kCrc32Slices = MakeCrc32Slices();
constexpr auto kCrc16Table = MakeCrc16Table();

} // namespace

std::uint16_t Crc16Ccitt(const std::uint8_t *data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

std::uint32_t Crc32(const std::uint8_t *data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t lo = crc ^ (static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                                        static_cast<std::uint32_t>(data[i + 2]) << 16 |
                                        static_cast<std::uint32_t>(data[i + 3]) << 24);
        crc = kCrc32Slices[7][lo & 0xFFu] ^ kCrc32Slices[6][(lo >> 8) & 0xFFu] ^
              kCrc32Slices[5][(lo >> 16) & 0xFFu] ^ kCrc32Slices[4][lo >> 24] ^ kCrc32Slices[3][data[i + 4]] ^
              kCrc32Slices[2][data[i + 5]] ^ kCrc32Slices[1][data[i + 6]] ^ kCrc32Slices[0][data[i + 7]];
    }
    for (; i < size; ++i)
        crc = kCrc32Table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace tarnwick::link
