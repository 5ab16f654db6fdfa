// CRC-16 with the polynomial 0x1021, bits not reflected and no final
// inversion. Each protocol starts it from its own value: the terminal
// link's frame header from 0xFFFF (CRC-16/CCITT-FALSE), the online-trade
// frames from 0xA1EC. Header-only, so that the trade library links nothing
// for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {

namespace crc16_detail {

// table[b]: the CRC of byte b starting from 0, one step of eight bits.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

} // namespace crc16_detail

// The CRC of `size` bytes (data may be null when size is 0), starting from
// `initial`.
constexpr std::uint16_t Crc16(const std::uint8_t *data, std::size_t size, std::uint16_t initial) {
    std::uint16_t crc = initial;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ crc16_detail::kTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace common
