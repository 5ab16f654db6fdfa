// The terminal's record store: its transaction records (TConsumeRecord, 658
// bytes each) in the order they were stored, oldest first. The store keeps
// them as opaque bytes: a record loaded from a file is delivered exactly as
// it was read, whatever it holds. They lie back to back in one block, so a
// page of them is one copy from memory read in order.
#pragma once

#include <tarnwick.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::emulator {

inline constexpr std::size_t kRecordSize = sizeof(TConsumeRecord);
using RawRecord = std::array<std::uint8_t, kRecordSize>;
// The most records one file or one gen-records adds (about 1.3 GB): a file
// without end (a device, a pipe) is refused instead of filling the memory.
inline constexpr std::size_t kMaxRecordsAtOnce = 2000000;

class RecordStore {
public:
    std::size_t Count() const { return (bytes_.size() - head_) / kRecordSize; }
    bool Empty() const { return Count() == 0; }

    // The bytes of the record at `index` (0 = oldest), followed by those of
    // the records after it; `index` must be below Count().
    const std::uint8_t *At(std::size_t index) const { return bytes_.data() + head_ + index * kRecordSize; }

    void Append(const RawRecord &record) { Append(record.data(), 1); }
    void Append(const TConsumeRecord &record) { Append(reinterpret_cast<const std::uint8_t *>(&record), 1); }

    // Appends the records of a file written back to back. A file whose size
    // is not a whole number of records, that holds more than `maxRecords`,
    // or that cannot be read, adds nothing: false, with the reason in
    // `error`. `added` receives the
    // number of records appended.
    bool AppendFile(const std::string &path, std::size_t &added, std::string &error,
                    std::size_t maxRecords = kMaxRecordsAtOnce);

    // Appends `count` generated records for a terminal of `model` with
    // device number `deviceNumber`: varied card numbers, amounts, balances,
    // kinds and times, decodable by the console for that model's family.
    // Records generated for the same store continue one sequence (times go
    // forward, serials count up).
    void Generate(std::size_t count, std::int32_t model, std::uint32_t deviceNumber);

    // Copies of up to `count` records from `first` on (fewer near the end).
    std::vector<RawRecord> Copy(std::size_t first, std::size_t count) const;
    // Removes up to `count` of the oldest records and returns them.
    std::vector<RawRecord> Take(std::size_t count);
    // Removes up to `count` of the oldest records.
    void Erase(std::size_t count);
    void Clear() {
        bytes_.clear();
        head_ = 0;
    }

private:
    void Append(const std::uint8_t *records, std::size_t count);

    std::vector<std::uint8_t> bytes_;  // the records back to back, from head_ on
    std::size_t head_ = 0;             // bytes of records erased from the front, reclaimed later
    std::uint64_t generated_ = 0;  // records generated so far: seeds the next one
};

} // namespace tarnwick::emulator
