// Checks arbitrary node headers; the verdict must agree with the rules read directly.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "portshare/ATR2SMgrDataQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kNodeHeaderSize) return 0;
  S_DATA_NODE h = DecodeNodeHeader(data);
  double now = 1.4e12;
  // Eight bytes after the header, when present, replace the default clock.
  if (size >= kNodeHeaderSize + 8) std::memcpy(&now, data + kNodeHeaderSize, 8);
  // A NaN would make the comparison with dTimeStamp below false for every header.
  if (!std::isfinite(now)) now = 1.4e12;
  std::int32_t r = IsDataNote(h, now);
  bool ok = h.lClientId >= 0 && h.lCommandType >= 20160 && h.lCommandType <= 20163 && h.lExtra >= 0 &&
            h.lSubType >= 20150 && h.lSubType <= 20153 && h.lSize > 0 && h.lSize <= 10277 &&
            std::isfinite(h.dTimeStamp) && h.dTimeStamp >= 0 && h.dTimeStamp <= now;
  // The verdict must be one of two codes, and OK exactly when every range holds: lSize 10277
  // passes, 0 and 10278 do not.
  if ((r == ATR2SMGR_OK) != ok || (r != ATR2SMGR_OK && r != ATR2SMGR_BAD_NODE)) __builtin_trap();
  unsigned char again[kNodeHeaderSize];
  EncodeNodeHeader(h, again);
  // Rejected headers must survive the round trip byte for byte too.
  if (std::memcmp(again, data, kNodeHeaderSize) != 0) __builtin_trap();
  return 0;
}
