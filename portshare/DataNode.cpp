/*
 * Converts node headers between the struct and their 32 wire bytes. Small helpers move 32-bit and
 * 64-bit values one byte at a time, lowest byte first, and the encoder and decoder apply them at
 * the same fixed offsets. Those offsets must stay identical in both functions.
 */
#include "portshare/DataNode.h"

#include <cstring>

namespace {

void Put32(unsigned char* p, std::uint32_t v) {
  // For example, 20162 (0x4EC2) is written as C2 4E 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const unsigned char* p) {
  std::uint32_t v = 0;
  // The cast comes before the shift because a plain byte promotes to int, where shifting a value
  // of 0x80 or more by 24 would overflow.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
std::uint64_t Get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

void EncodeNodeHeader(const S_DATA_NODE& h, unsigned char* out) {
  Put32(out + 0, static_cast<std::uint32_t>(h.lClientId));
  Put32(out + 4, static_cast<std::uint32_t>(h.lCommandType));
  Put32(out + 8, static_cast<std::uint32_t>(h.lSubType));
  Put32(out + 12, static_cast<std::uint32_t>(h.lSize));
  std::uint64_t bits;
  std::memcpy(&bits, &h.dTimeStamp, sizeof(bits));
  Put64(out + 16, bits);
  Put32(out + 24, static_cast<std::uint32_t>(h.lExtra));
  Put32(out + 28, static_cast<std::uint32_t>(h.lReserved));
}

// Nothing is validated: lSize may come out negative or larger than the message, so the caller must
// check it.
S_DATA_NODE DecodeNodeHeader(const unsigned char* in) {
  S_DATA_NODE h{};
  h.lClientId = static_cast<std::int32_t>(Get32(in + 0));
  h.lCommandType = static_cast<std::int32_t>(Get32(in + 4));
  h.lSubType = static_cast<std::int32_t>(Get32(in + 8));
  h.lSize = static_cast<std::int32_t>(Get32(in + 12));
  std::uint64_t bits = Get64(in + 16);
  std::memcpy(&h.dTimeStamp, &bits, sizeof(bits));
  h.lExtra = static_cast<std::int32_t>(Get32(in + 24));
  h.lReserved = static_cast<std::int32_t>(Get32(in + 28));
  return h;
}
