#pragma once
// Little-endian words of device-service messages. Every read is given the size of what
// was received and says whether the word lies inside it: answers come from the card.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mbimbytes {

inline void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The word at `offset`, or false when its four bytes do not all lie inside `size`.
inline bool ReadLe32(const std::uint8_t* bytes, std::size_t size, std::size_t offset,
                     std::uint32_t* value) {
  if (bytes == nullptr || offset > size || size - offset < 4) return false;
  const std::uint8_t* p = bytes + offset;
  *value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return true;
}

// Whether [offset, offset + length) lies inside `size`, without overflow.
inline bool Inside(std::size_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The number of bytes a completion received: its data length counts one zero byte the
// sink appends.
inline std::size_t ReceivedBytes(std::uint32_t data_length, const void* data) {
  return data == nullptr || data_length == 0 ? 0 : data_length - 1;
}

}  // namespace mbimbytes
