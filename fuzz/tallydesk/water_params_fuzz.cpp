// The water-control parameter text as a terminal might send it: any bytes
// are read and checked; a text that is taken gives every member within its
// width, and writing those values gives a text that reads back the same.
// The same bytes as a rate box's text must convert within 16 bits, and a
// rate shown by the console converts back to the value it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "core/convert.h"
#include "pages/water_params.h"

namespace water = tallydesk::water;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const water::ReadOutcome read = water::readParamText(bytes, size);
  if (read.values) {
    if (!read.error.isEmpty()) std::abort();
    for (std::size_t i = 0; i < water::kMemberCount; ++i) {
      const std::int32_t v = (*read.values)[i];
      switch (water::kMembers[i].width) {
        case water::Width::Bits8: if (v < 0 || v > 0xFF) std::abort(); break;
        case water::Width::Bits16: if (v < 0 || v > 0xFFFF) std::abort(); break;
        case water::Width::Bits32: break;
      }
    }
    const water::ReadOutcome again = water::readParamText(water::writeParamText(*read.values));
    if (!again.values || *again.values != *read.values) std::abort();
  } else if (read.error.isEmpty()) {
    std::abort();
  }

  const QString text = QString::fromLatin1(bytes, static_cast<qsizetype>(size));
  try {
    const std::int32_t hundredths = water::rateHundredths(text);
    if (hundredths < 0 || hundredths > 0xFFFF) std::abort();
    if (water::rateHundredths(water::rateText(hundredths)) != hundredths) std::abort();
  } catch (const tallydesk::EConvertError&) {
  }
  return 0;
}
