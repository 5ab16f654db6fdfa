#include "record_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>

namespace tarnwick::emulator {
namespace {

// A small, fast generator: records must vary, and the same store must be
// generated the same way every time so that tests can rely on it.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [lo, hi].
    std::int32_t In(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    template <std::size_t N>
    std::int32_t Pick(const std::int32_t (&values)[N]) {
        return values[Next() % N];
    }

private:
    std::uint64_t state_;
};

bool In(std::int32_t model, std::initializer_list<std::int32_t> family) {
    for (const std::int32_t m : family)
        if (m == model) return true;
    return false;
}

// Writes `text` into a fixed field: cut at the field's width, zero-padded.
template <std::size_t N>
void PutText(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// The civil date `days` after 1970-01-01 (days since the epoch to
// year, month, day).
void CivilFromDays(std::int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Writes `value` in base `base` (upper-case digits), at least `width` digits
// wide with leading zeros, and returns the end. The flood of uploads makes
// records by the hundred thousand a second; printf would cost the terminal
// more than the whole rest of a record.
char *PutDigits(char *out, std::uint64_t value, int width, unsigned base = 10) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// The digits of `value` as a text in `text`, zero-terminated.
template <std::size_t N>
const char *DigitText(char (&text)[N], std::uint64_t value, int width = 1, unsigned base = 10) {
    *PutDigits(text, value, width, base) = '\0';
    return text;
}

// "YYYY-MM-DD HH:MM:SS" for `seconds` after 2026-01-05 07:00:00: nineteen
// characters, which fill the record's time field without a terminator.
void TimeText(std::uint64_t seconds, char (&field)[19]) {
    constexpr std::int64_t kFirstDay = 20458;  // 2026-01-05
    const std::uint64_t s = seconds + 7 * 3600;
    int y = 0, mo = 0, d = 0;
    CivilFromDays(kFirstDay + static_cast<std::int64_t>(std::min<std::uint64_t>(s / 86400, 2900000)), y, mo, d);
    const auto t = static_cast<unsigned>(s % 86400);
    char *p = PutDigits(field, static_cast<unsigned>(y), 4);
    const unsigned rest[] = {static_cast<unsigned>(mo), static_cast<unsigned>(d), t / 3600, t / 60 % 60, t % 60};
    const char separators[] = "-- ::";
    for (int i = 0; i < 5; ++i) {
        *p++ = separators[i];
        p = PutDigits(p, rest[i], 2);
    }
}

} // namespace

void RecordStore::Append(const std::uint8_t *records, std::size_t count) {
    bytes_.insert(bytes_.end(), records, records + count * kRecordSize);
}

bool RecordStore::AppendFile(const std::string &path, std::size_t &added, std::string &error,
                             std::size_t maxRecords) {
    added = 0;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.insert(bytes.end(), buf, buf + n);
        if (n < sizeof buf) break;
        if (bytes.size() > maxRecords * kRecordSize) {
            std::fclose(f);
            error = path + ": more than " + std::to_string(maxRecords) + " records; nothing loaded";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + std::strerror(readErrno);
        return false;
    }
    if (bytes.size() % kRecordSize != 0) {
        error = path + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                std::to_string(kRecordSize) + "-byte records; nothing loaded";
        return false;
    }
    Append(bytes.data(), bytes.size() / kRecordSize);
    added = bytes.size() / kRecordSize;
    return true;
}

void RecordStore::Generate(std::size_t count, std::int32_t model, std::uint32_t deviceNumber) {
    const bool typeCode = In(model, {12, 13, 14, 15, 16, 17, 18, 19, 20});
    const bool extended = In(model, {21, 22});
    const bool compact = model == 4;
    char serial[24];
    std::snprintf(serial, sizeof serial, "TW%02d%08u", model, deviceNumber % 100000000u);

    bytes_.reserve(bytes_.size() + count * kRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t n = generated_++;
        SplitMix rng(n * 0x100000001B3ull + static_cast<std::uint64_t>(model));
        TConsumeRecord r;
        std::memset(&r, 0, sizeof r);

        // A pool of cards, each with its own trade counter.
        const std::int32_t card = rng.In(1, 240);
        char text[32];
        PutText(r.CardNo, DigitText(text, static_cast<std::uint64_t>(10000000 + card * 37), 10));
        TimeText(n * 41 + static_cast<std::uint64_t>(rng.In(0, 30)), r.TradeTime);

        const std::int32_t consume = rng.In(1, 60) * 50 + rng.Pick({0, 0, 0, 25, 80});
        const std::int32_t before = consume + rng.In(0, 80000);
        r.ConsumeAmount = consume;
        r.BalanceCents = before;
        r.CashBalance = before - consume;
        r.Kind3Amount = consume;
        r.CashCardCount = static_cast<std::int32_t>(n / 240) + card % 17 + 1;
        r.CompactCount = r.CashCardCount;
        r.SubsidyCardCount = rng.In(0, 12);
        r.SubsidyBalance = rng.Pick({0, 0, 500, 1500, 3000}) + rng.In(0, 99);
        r.Value580 = rng.In(0, 2000);
        r.Value54 = static_cast<std::int32_t>(deviceNumber);
        r.Value97 = rng.In(1, 4);
        r.Value511 = static_cast<std::int32_t>(n + 1);  // the terminal's trade serial
        r.Value487 = rng.In(0, 3);
        r.Value495 = rng.In(1, 6);
        r.Value503 = rng.In(0, 1);
        r.Value559 = rng.In(0, 9);
        r.Value605 = rng.In(0, 1);
        PutText(r.Text105, DigitText(text, 1000 + n % 9000));
        std::memcpy(r.Bytes475, DigitText(text, n, 12), sizeof r.Bytes475);
        std::memcpy(r.Bytes523, "00000000", sizeof r.Bytes523);
        PutText(r.SerialNo, serial);

        r.TradeType = rng.Pick({2, 2, 2, 4, 0});
        r.RecordKind = rng.Pick({1, 1, 1, 1, 2, 3, 64});
        r.SubKind = rng.Pick({5, 5, 5, 5, 1, 2, 3, 4, 7, 8});
        r.PayMarker = rng.Pick({0, 0, 0, 0, 0, 0, 17, 18, 33, 0});
        r.OverrideKind = rng.Pick({0, 0, 0, 0, 0, 0, 0, 0, 19, 101});
        if (typeCode || extended) r.TypeCode = rng.Pick({1, 2, 3, 4, 15, 5, 6});
        if (extended) {
            r.Value627 = rng.In(0, 100000);
            r.Value631 = rng.In(0, 100000);
            r.Byte635 = static_cast<std::uint8_t>(rng.In(0, 3));
        }
        if (compact) {
            r.Value636 = rng.In(0, 500);
            r.Value640 = rng.In(0, 500);
        }
        // Allowance and period records (types 7 and 11) carry a month and
        // day, or a bitmap of days in hexadecimal.
        r.BitmapMonth = rng.In(1, 12);
        if (rng.In(0, 3) == 0) {
            r.BitmapDay = 32;
            const auto month = static_cast<std::uint64_t>(r.BitmapMonth);
            char *p = PutDigits(text, month, 1, 16);
            *p++ = '0';
            p = PutDigits(p, month, 1, 16);
            *PutDigits(p, rng.Next() >> 12, 13, 16) = '\0';
            PutText(r.BitmapHex, text);
        } else {
            r.BitmapDay = rng.In(1, 28);
        }
        Append(r);
    }
}

std::vector<RawRecord> RecordStore::Copy(std::size_t first, std::size_t count) const {
    std::vector<RawRecord> out;
    if (first >= Count()) return out;
    out.resize(std::min(count, Count() - first));
    for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].data(), At(first + i), kRecordSize);
    return out;
}

std::vector<RawRecord> RecordStore::Take(std::size_t count) {
    std::vector<RawRecord> out = Copy(0, count);
    Erase(out.size());
    return out;
}

void RecordStore::Erase(std::size_t count) {
    head_ += std::min(count, Count()) * kRecordSize;
    // The room of erased records is given back once it is half the block,
    // so taking records one by one from the front stays cheap.
    if (head_ == bytes_.size()) {
        Clear();
    } else if (head_ > bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

} // namespace tarnwick::emulator
