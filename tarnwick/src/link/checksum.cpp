#include "link/checksum.h"

#include <zlib.h>

namespace tarnwick::link {

// zlib picks the fastest way the processor offers; pages of records are
// checked on both ends of every collection.
std::uint32_t Crc32(const std::uint8_t *data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

} // namespace tarnwick::link
