#include "common/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

using common::Crc16;

std::uint16_t CrcOf(std::string_view text, std::uint16_t initial) {
    return Crc16(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), initial);
}

// The two starting values in use: the terminal link's header check and
// the online-trade frames.
TEST(Crc16, KnownValuesOfBothProtocols) {
    EXPECT_EQ(CrcOf("123456789", 0xFFFF), 0x29B1);  // CRC-16/CCITT-FALSE
    EXPECT_EQ(CrcOf("abc", 0xA1EC), 0x42A5);
    EXPECT_EQ(Crc16(nullptr, 0, 0xFFFF), 0xFFFF);
    EXPECT_EQ(Crc16(nullptr, 0, 0xA1EC), 0xA1EC);
}

// A message followed by its CRC, high byte first, leaves nothing over:
// every byte value takes part, so a wrong entry of the table shows.
TEST(Crc16, MessageWithItsCrcChecksToZero) {
    std::mt19937 rng(11);
    for (const std::uint16_t initial : {std::uint16_t{0xFFFF}, std::uint16_t{0xA1EC}}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::uint8_t> data(rng() % 300);
            for (auto &b : data) b = static_cast<std::uint8_t>(rng());
            const std::uint16_t crc = Crc16(data.data(), data.size(), initial);
            data.push_back(static_cast<std::uint8_t>(crc >> 8));
            data.push_back(static_cast<std::uint8_t>(crc));
            ASSERT_EQ(Crc16(data.data(), data.size(), initial), 0) << initial << " " << round;
        }
    }
}

} // namespace
