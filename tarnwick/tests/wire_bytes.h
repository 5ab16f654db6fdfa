// Link payloads written as the documentation writes them: hexadecimal
// digits (blanks ignored) followed by ASCII text where it helps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline std::vector<std::uint8_t> Hex(const std::string &text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (const char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> bytes, const std::string &ascii) {
    bytes.insert(bytes.end(), ascii.begin(), ascii.end());
    return bytes;
}

} // namespace tarnwick::testing
