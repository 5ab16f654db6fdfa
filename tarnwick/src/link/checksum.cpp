#include "link/checksum.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Table-driven CRC-32 of `size` bytes, continuing from the running value
// `crc` (before the final inversion).
std::uint32_t Crc32Sliced(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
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
    return crc;
}

#if defined(__x86_64__)
#define TARNWICK_CLMUL __attribute__((target("pclmul,sse4.1")))

TARNWICK_CLMUL inline __m128i Load(const std::uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// `a` moved on by the distance that `k` stands for and added to `b`: its low
// and high halves multiplied by the two constants of `k`.
TARNWICK_CLMUL inline __m128i Fold(__m128i a, __m128i k, __m128i b) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// The constants of the folding below are powers of x modulo the CRC
// polynomial, bit-reflected, in pairs for the high and the low half of a
// lane: x^(16*128+32), x^(16*128-32) fold by 256 bytes, x^(4*128+32),
// x^(4*128-32) by 64 bytes, x^(128+32), x^(128-32) by 16 bytes; x^64 and
// the Barrett pair P(x) and floor(x^64 / P(x)) reduce to 32 bits.
struct FoldConstants {
    long long high, low;
};
constexpr FoldConstants kFold256{0x01322d1430, 0x011542778a};
constexpr FoldConstants kFold64{0x01c6e41596, 0x0154442bd4};
constexpr FoldConstants kFold16{0x00ccaa009e, 0x01751997d0};

TARNWICK_CLMUL inline __m128i Lane(FoldConstants k) { return _mm_set_epi64x(k.high, k.low); }

// One lane folded over the remaining 16-byte blocks, then reduced from 128
// bits to 64 and to 32 with Barrett's reduction.
TARNWICK_CLMUL std::uint32_t FinishFolding(__m128i x1, const std::uint8_t *data, std::size_t size) {
    const __m128i k3k4 = Lane(kFold16);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    for (; size >= 16; data += 16, size -= 16) x1 = Fold(x1, k3k4, Load(data));

    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// CRC-32 by folding with carry-less multiplication: four 128-bit lanes are
// folded 64 bytes at a time, then into one lane, then reduced to 32 bits.
// `size` is a multiple of 16, at least 64. A frame of ten kilobytes is
// checked some ten times faster than with the tables, which matters because
// every frame is checked on both ends.
TARNWICK_CLMUL std::uint32_t Crc32Folded(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
    const __m128i k1k2 = Lane(kFold64);
    const __m128i k3k4 = Lane(kFold16);
    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = Fold(x1, k1k2, Load(data));
        x2 = Fold(x2, k1k2, Load(data + 16));
        x3 = Fold(x3, k1k2, Load(data + 32));
        x4 = Fold(x4, k1k2, Load(data + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    return FinishFolding(x1, data, size);
}

#define TARNWICK_VCLMUL __attribute__((target("pclmul,sse4.1,avx512f,avx512vl,vpclmulqdq")))

TARNWICK_VCLMUL inline __m512i Load64(const std::uint8_t *p) { return _mm512_loadu_si512(p); }

// A pair of constants in each of the four 128-bit lanes.
TARNWICK_VCLMUL inline __m512i Lanes(FoldConstants k) {
    return _mm512_set_epi64(k.high, k.low, k.high, k.low, k.high, k.low, k.high, k.low);
}

// Fold on four 128-bit lanes at once.
TARNWICK_VCLMUL inline __m512i Fold4(__m512i a, __m512i k, __m512i b) {
    // 0x96: the exclusive or of all three.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), b,
                                     0x96);
}

// The same with 512-bit registers where the processor has carry-less
// multiplication on them: four registers of four lanes fold 256 bytes at a
// time, then into one register, whose lanes go into one as above. `size` is
// a multiple of 16, at least 256. A page of records is checked about three
// times faster than with 128-bit lanes.
TARNWICK_VCLMUL std::uint32_t Crc32FoldedWide(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
    const __m512i k256 = Lanes(kFold256);
    const __m512i k64 = Lanes(kFold64);
    const __m128i k3k4 = Lane(kFold16);
    __m512i x0 = _mm512_xor_si512(Load64(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = Load64(data + 64), x2 = Load64(data + 128), x3 = Load64(data + 192);
    data += 256;
    size -= 256;
    for (; size >= 256; data += 256, size -= 256) {
        x0 = Fold4(x0, k256, Load64(data));
        x1 = Fold4(x1, k256, Load64(data + 64));
        x2 = Fold4(x2, k256, Load64(data + 128));
        x3 = Fold4(x3, k256, Load64(data + 192));
    }
    x0 = Fold4(x0, k64, x1);
    x0 = Fold4(x0, k64, x2);
    x0 = Fold4(x0, k64, x3);
    for (; size >= 64; data += 64, size -= 64) x0 = Fold4(x0, k64, Load64(data));
    alignas(64) std::uint8_t lanes[64];
    _mm512_store_si512(lanes, x0);
    __m128i x = Load(lanes);
    x = Fold(x, k3k4, Load(lanes + 16));
    x = Fold(x, k3k4, Load(lanes + 32));
    x = Fold(x, k3k4, Load(lanes + 48));
    return FinishFolding(x, data, size);
}

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

bool HasWideCarrylessMultiply() {
    static const bool has = HasCarrylessMultiply() && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
    return has;
}
#endif

} // namespace

std::uint32_t Crc32(const std::uint8_t *data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (size >= 64 && HasCarrylessMultiply()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = folded >= 256 && HasWideCarrylessMultiply() ? Crc32FoldedWide(crc, data, folded)
                                                          : Crc32Folded(crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return Crc32Sliced(crc, data, size) ^ 0xFFFFFFFFu;
}

} // namespace tarnwick::link
