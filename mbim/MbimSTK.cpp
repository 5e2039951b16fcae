#include "mbim/MbimSTK.h"

#include <cstring>
#include <limits>

#include "mbim/DeviceServiceBytes.h"

using mbimbytes::AppendLe32;
using mbimbytes::Inside;
using mbimbytes::ReadLe32;

namespace mbimstk {

namespace {

std::uint8_t* CopyBytes(const std::uint8_t* bytes, std::size_t length, std::size_t extraZeros) {
  if (length + extraZeros == 0) return nullptr;
  auto* copy = new std::uint8_t[length + extraZeros]();
  if (length != 0) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BuildTerminalResponseRequest(const StkByteBlock& response) {
  if (response.bytes == nullptr && response.length != 0) return std::nullopt;
  if (response.length > std::numeric_limits<std::uint32_t>::max() - 4) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(4 + static_cast<std::size_t>(response.length));
  AppendLe32(out, response.length);
  if (response.length != 0) out.insert(out.end(), response.bytes, response.bytes + response.length);
  return out;
}

std::optional<std::vector<std::uint8_t>> BuildPacRequest(const std::uint8_t* hostControl) {
  if (hostControl == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(hostControl, hostControl + kHostControlSize);
}

std::optional<std::vector<std::uint8_t>> BuildEnvelopeRequest(const StkByteBlock& envelope) {
  if (envelope.bytes == nullptr && envelope.length != 0) return std::nullopt;
  if (envelope.length == 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(envelope.bytes, envelope.bytes + envelope.length);
}

bool ParseSupport(const std::uint8_t* bytes, std::size_t received, std::uint8_t* support,
                  std::size_t size) {
  if (bytes == nullptr || support == nullptr || received < size) return false;
  std::memcpy(support, bytes, size);
  return true;
}

bool ParseTerminalResponseInfo(const std::uint8_t* bytes, std::size_t received,
                               StkTerminalResponseResult* result) {
  *result = {0, 0, nullptr};
  std::uint32_t offset = 0, length = 0, statusWords = 0;
  if (!ReadLe32(bytes, received, 0, &offset) || !ReadLe32(bytes, received, 4, &length) ||
      !ReadLe32(bytes, received, 8, &statusWords) || !Inside(received, offset, length))
    return false;
  *result = {length, statusWords, CopyBytes(bytes + offset, length, 0)};
  return true;
}

bool ParseProactiveCommandNotice(const std::uint8_t* bytes, std::size_t received,
                                 StkProactiveCommandNotice* notice) {
  *notice = {0, nullptr, 0};
  std::uint32_t type = 0;
  if (!ReadLe32(bytes, received, 0, &type)) return false;
  const std::size_t commandBytes = received - 4;
  if (commandBytes >= std::numeric_limits<std::uint32_t>::max()) return false;
  *notice = {type, CopyBytes(bytes + 4, commandBytes, 1),
             static_cast<std::uint32_t>(commandBytes + 1)};
  return true;
}

}  // namespace mbimstk
