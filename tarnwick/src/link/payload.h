// Payload descriptions. Every payload of the link is a plain struct with a
// static Fields() that lists its fields in wire order; encoding, decoding,
// range checks and the text shown in logs all follow from that one list, so
// the two sides of the link cannot disagree about a layout.
//
//   struct EnterpriseId {
//       std::int32_t id = 0;
//       static constexpr auto Fields() { return std::tuple{Num("id", &EnterpriseId::id)}; }
//   };
//
// A struct may add `static bool Valid(const T &)` for a rule that spans
// fields (a day that must exist in its month). Wire forms, all little-endian:
//   Num        u8, u16, u32, i32 or f64, with an inclusive range
//   NumArray   N numbers of one kind back to back, each within the range
//   Text       u16 length n, then n bytes; n <= its bound, no zero byte
//   Blob       u16 length n, then n bytes; n <= its bound
//   FixedText  exactly `width` bytes: the text, then zeros up to the width
#pragma once

#include "link/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::link {

using Bytes = std::vector<std::uint8_t>;

// Why a payload was refused.
enum class PayloadError {
    None,
    Shape,  // wrong size, or a length that does not match what follows
    Value,  // well formed, but a value outside what the payload allows
};

namespace field {

// Upper-case hexadecimal digits, two per byte.
inline std::string HexDigits(const std::vector<std::uint8_t> &bytes) {
    std::string out;
    char buf[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

template <typename V>
void WriteNumber(ByteWriter &w, V v) {
    if constexpr (std::is_same_v<V, std::uint8_t>) w.U8(v);
    else if constexpr (std::is_same_v<V, std::uint16_t>) w.U16(v);
    else if constexpr (std::is_same_v<V, std::uint32_t>) w.U32(v);
    else if constexpr (std::is_same_v<V, std::int32_t>) w.I32(v);
    else if constexpr (std::is_same_v<V, double>) w.F64(v);
    else static_assert(sizeof(V) == 0, "no wire form for this number type");
}

template <typename V>
V ReadNumber(ByteReader &r) {
    if constexpr (std::is_same_v<V, std::uint8_t>) return r.U8();
    else if constexpr (std::is_same_v<V, std::uint16_t>) return r.U16();
    else if constexpr (std::is_same_v<V, std::uint32_t>) return r.U32();
    else if constexpr (std::is_same_v<V, std::int32_t>) return r.I32();
    else if constexpr (std::is_same_v<V, double>) return r.F64();
    else static_assert(sizeof(V) == 0, "no wire form for this number type");
}

// The whole range of a number type; for doubles the infinities included.
template <typename V>
constexpr V Lowest() {
    if constexpr (std::is_floating_point_v<V>) return -std::numeric_limits<V>::infinity();
    else return std::numeric_limits<V>::lowest();
}
template <typename V>
constexpr V Highest() {
    if constexpr (std::is_floating_point_v<V>) return std::numeric_limits<V>::infinity();
    else return std::numeric_limits<V>::max();
}

// Within [min, max]. A NaN passes: a double field without a range takes any bits.
template <typename V>
bool InRange(V v, V min, V max) {
    return !(v < min) && !(v > max);
}

template <typename V>
std::string NumberText(V v) {
    if constexpr (std::is_same_v<V, double>) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
    } else {
        return std::to_string(v);
    }
}

template <typename S, typename V>
struct Number {
    const char *name;
    V S::*member;
    V min, max;

    bool Write(ByteWriter &w, const S &s) const {
        WriteNumber(w, s.*member);
        return true;
    }
    bool Read(ByteReader &r, S &s) const {
        s.*member = ReadNumber<V>(r);
        return r.ok();
    }
    bool Check(const S &s) const { return InRange(s.*member, min, max); }
    std::string Text(const S &s) const { return NumberText(s.*member); }
};

template <typename S, typename V, std::size_t N>
struct NumberArray {
    const char *name;
    std::array<V, N> S::*member;
    V min, max;

    bool Write(ByteWriter &w, const S &s) const {
        for (const V v : s.*member) WriteNumber(w, v);
        return true;
    }
    bool Read(ByteReader &r, S &s) const {
        for (V &v : s.*member) v = ReadNumber<V>(r);
        return r.ok();
    }
    bool Check(const S &s) const {
        for (const V v : s.*member)
            if (!InRange(v, min, max)) return false;
        return true;
    }
    std::string Text(const S &s) const {
        std::string out;
        for (const V v : s.*member) out += (out.empty() ? "" : ",") + NumberText(v);
        return "[" + out + "]";
    }
};

// A length-prefixed string of bytes: texts and binary values.
template <typename S, typename Str, bool kIsText>
struct Counted {
    const char *name;
    Str S::*member;
    std::size_t max;  // at most 65535, what the length field can say

    bool Write(ByteWriter &w, const S &s) const {
        const Str &v = s.*member;
        if (v.size() > max || v.size() > 0xFFFF) return false;
        w.U16(static_cast<std::uint16_t>(v.size()));
        w.Bytes(v.data(), v.size());
        return true;
    }
    bool Read(ByteReader &r, S &s) const {
        const std::uint16_t n = r.U16();
        // Never sized by the claim alone: a length beyond the payload fails
        // before anything is allocated for it.
        const std::uint8_t *bytes = r.Take(n);
        if (!bytes) return false;
        using Char = typename Str::value_type;
        (s.*member).assign(reinterpret_cast<const Char *>(bytes), reinterpret_cast<const Char *>(bytes) + n);
        return true;
    }
    bool Check(const S &s) const {
        const Str &v = s.*member;
        if (v.size() > max) return false;
        if constexpr (kIsText)
            for (const auto c : v)
                if (c == 0) return false;
        return true;
    }
    std::string Text(const S &s) const {
        const Str &v = s.*member;
        if constexpr (kIsText) {
            return "\"" + Escaped(v) + "\"";
        } else {
            return HexDigits(v);
        }
    }
};

// A text in a field of fixed width, padded with zeros and cut at the first
// zero when read.
template <typename S>
struct Fixed {
    const char *name;
    std::string S::*member;
    std::size_t width;

    bool Write(ByteWriter &w, const S &s) const {
        const std::string &v = s.*member;
        if (v.size() > width || v.find('\0') != std::string::npos) return false;
        w.FixedText(v, width);
        return true;
    }
    bool Read(ByteReader &r, S &s) const {
        if (width > r.remaining()) return false;
        std::string v(width, '\0');
        r.Bytes(v.data(), width);
        v.resize(v.find('\0') == std::string::npos ? width : v.find('\0'));
        s.*member = std::move(v);
        return r.ok();
    }
    bool Check(const S &) const { return true; }
    std::string Text(const S &s) const { return "\"" + Escaped(s.*member) + "\""; }
};

} // namespace field

// Field makers for Fields(). Ranges are inclusive; without one the whole
// range of the type is allowed.
template <typename S, typename V>
constexpr field::Number<S, V> Num(const char *name, V S::*member) {
    return {name, member, field::Lowest<V>(), field::Highest<V>()};
}
template <typename S, typename V>
constexpr field::Number<S, V> Num(const char *name, V S::*member, std::type_identity_t<V> min,
                                  std::type_identity_t<V> max) {
    return {name, member, min, max};
}
template <typename S, typename V, std::size_t N>
constexpr field::NumberArray<S, V, N> NumArray(const char *name, std::array<V, N> S::*member) {
    return {name, member, field::Lowest<V>(), field::Highest<V>()};
}
template <typename S>
constexpr field::Counted<S, std::string, true> Text(const char *name, std::string S::*member, std::size_t max) {
    return {name, member, max};
}
template <typename S>
constexpr field::Counted<S, Bytes, false> Blob(const char *name, Bytes S::*member, std::size_t max) {
    return {name, member, max};
}
template <typename S>
constexpr field::Fixed<S> FixedText(const char *name, std::string S::*member, std::size_t width) {
    return {name, member, width};
}

template <typename T>
concept Payload = requires { T::Fields(); };

// The empty payload: requests and answers that carry nothing.
struct Empty {
    static constexpr auto Fields() { return std::tuple{}; }
    bool operator==(const Empty &) const = default;
};

// The bytes of `value`; nothing when a text or blob is longer than its bound
// (the wire has no room for it, and it is never cut). Ranges are not checked
// here: the receiver checks them, and tests send values out of range.
template <Payload T>
std::optional<Bytes> Encode(const T &value) {
    Bytes out;
    ByteWriter w(out);
    const bool ok = std::apply([&](const auto &...f) { return (f.Write(w, value) && ...); }, T::Fields());
    if (!ok) return std::nullopt;
    return out;
}

// Decodes `payload` into `out`. `out` changes only on PayloadError::None.
// Reads never go past the payload; a payload longer than its fields fails.
template <Payload T>
PayloadError Parse(std::span<const std::uint8_t> payload, T &out) {
    T value{};
    ByteReader r(payload.data(), payload.size());
    // Reading stops at the first field that does not fit.
    const bool read = std::apply([&](const auto &...f) { return (f.Read(r, value) && ...); }, T::Fields());
    if (!read || !r.AtEnd()) return PayloadError::Shape;
    bool ok = std::apply([&](const auto &...f) { return (f.Check(value) && ...); }, T::Fields());
    if constexpr (requires { T::Valid(value); }) ok = ok && T::Valid(value);
    if (!ok) return PayloadError::Value;
    out = std::move(value);
    return PayloadError::None;
}

template <Payload T>
std::optional<T> Decode(std::span<const std::uint8_t> payload) {
    T value{};
    if (Parse(payload, value) != PayloadError::None) return std::nullopt;
    return value;
}

// "name=value name=value" for logs; texts quoted, bytes outside printable
// ASCII as \xNN, so no value from the link can break a log line.
template <Payload T>
std::string Describe(const T &value) {
    std::string out;
    std::apply(
        [&](const auto &...f) { ((out += (out.empty() ? "" : " ") + std::string(f.name) + "=" + f.Text(value)), ...); },
        T::Fields());
    return out;
}

// A list of payload types, for code that treats every payload alike (the
// fuzz target, the codec tests).
template <Payload... T>
struct PayloadList {
    template <typename F>
    static void ForEach(F &&f) {
        (f(std::type_identity<T>{}), ...);
    }
};

} // namespace tarnwick::link
