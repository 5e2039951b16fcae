/*
 * Turns a sys path into GUID text by hashing it, so equal paths give equal text with nothing
 * stored. NetCfgInstanceIdFor drives the chain: the path is appended to the fixed namespace bytes,
 * SHA-1 digests the result, its first 16 bytes are stamped as a UUID, and those are printed as
 * hex. Changing the namespace, the path's spelling or any step changes the ids that come out.
 */
#include "platform/NetCfgInstanceId.h"

#include <cstdio>
#include <string>

namespace platform {
namespace {

// n must stay within 1 to 31: a 0 would shift x right by 32, which is undefined for a 32-bit
// value.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha1Block(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the old state, rather than replacing it, chains the blocks, so they must be fed in
  // message order.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

Sha1Digest Sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t n = data.size();
  std::size_t whole = n - n % 64;
  for (std::size_t i = 0; i < whole; i += 64) Sha1Block(h, p + i);
  // The tail, the 0x80 marker and the bit length fill one or two last blocks.
  std::uint8_t tail[128] = {};
  std::size_t rest = n - whole;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = p[whole + i];
  tail[rest] = 0x80;
  // The marker takes one byte and the length eight: a rest of 55 just fills 64 bytes, while 56
  // needs 65 and so spills into a second block.
  std::size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // The length goes in big-endian, its lowest byte last.
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t i = 0; i < tail_len; i += 64) Sha1Block(h, tail + i);
  Sha1Digest out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

Uuid NameBasedUuid(const Uuid& ns, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(ns.data()), ns.size());
  input.append(name);
  Sha1Digest d = Sha1(input);
  Uuid u;
  // The digest has 20 bytes; the last four are dropped.
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = d[i];
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);  // version 5
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::string BracedUuidText(const Uuid& u) {
  // The text takes 38 characters and a terminating null, so 40 bytes hold it.
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return buf;
}

std::string NetCfgInstanceIdFor(std::string_view interface_syspath) {
  return BracedUuidText(NameBasedUuid(kNetCfgInstanceNamespace, interface_syspath));
}

}  // namespace platform
