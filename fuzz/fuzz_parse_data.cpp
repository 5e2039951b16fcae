// Splits arbitrary bytes into nodes as a received pipe message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "portshare/ATR2SMgrDataQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * kMessageBufferSize) return 0;
  // An exact-size copy so that any read past the message is caught.
  std::unique_ptr<char[]> message(new char[size ? size : 1]);
  if (size) std::memcpy(message.get(), data, size);
  DataNodeList nodes;
  std::int32_t r = CATR2SMgrDataQueue::ParseData(message.get(), static_cast<std::int32_t>(size), nodes, 1.0e13);
  std::size_t used = 0;
  for (auto& n : nodes) {
    if (n->header.lSize <= 0 || !n->pBuffer || n->pBuffer[n->header.lSize] != '\0') __builtin_trap();
    used += 32 + static_cast<std::size_t>(n->header.lSize);
  }
  if (used > size || (r == ATR2SMGR_OK && used != size)) __builtin_trap();
  return 0;
}
