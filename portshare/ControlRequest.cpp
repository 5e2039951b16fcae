/*
 * Turns a client id and a short text into one complete control message in a caller-owned buffer.
 * The shorter overload supplies the wall-clock time and the longer one does the work: it checks
 * the input, cuts the text, encodes the header and appends the payload. On failure the output
 * stays empty.
 */
#include "portshare/ControlRequest.h"

#include <cstring>
#include <new>

#include "portshare/DataNode.h"
#include "portshare/JEvent.h"
#include "portshare/PortShareLog.h"

std::int32_t BuildControlRequest(std::int32_t client_id, const char* text, ControlRequest& out) {
  return BuildControlRequest(client_id, text, static_cast<double>(JEventClockMs()), out);
}

std::int32_t BuildControlRequest(std::int32_t client_id, const char* text, double timestamp_ms,
                                 ControlRequest& out) {
  out.bytes.reset();
  out.length = 0;
  if (client_id < 0 || !text) return ATR2SMGR_BAD_ARGUMENT;
  char field[kControlTextField] = {};
  // Stops at 127 characters, so a 200-character text gives len 127 and a message of 159 bytes.
  std::size_t len = strnlen(text, kControlTextField - 1);
  std::memcpy(field, text, len);

  S_DATA_NODE h{};
  h.lClientId = client_id;
  h.lCommandType = COMMAND_TYPE_CONTROL;
  h.lSubType = SUB_TYPE_REQUEST;
  h.lSize = static_cast<std::int32_t>(len);
  h.dTimeStamp = timestamp_ms;
  h.lExtra = REQUEST_EXTRA;
  h.lReserved = 0;
  if (len + kNodeHeaderSize > kMessageBufferSize) {
    PortShareLog("Send data is too large!");
    return ATR2SMGR_REQUEST_FAILED;
  }
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kMessageBufferSize]());
  if (!buf) {
    PortShareLog("SendControlToServer new data failed!");
    return ATR2SMGR_REQUEST_FAILED;
  }
  EncodeNodeHeader(h, buf.get());
  std::memcpy(buf.get() + kNodeHeaderSize, field, len);
  out.bytes = std::move(buf);
  // The payload has no terminating NUL: "OCCUPYBEGIN" gives 32 + 11 = 43 bytes.
  out.length = kNodeHeaderSize + len;
  char shown[4 * kControlTextField];
  RenderLogText(field, len, shown, sizeof(shown));
  PortShareLog("Send data : %s", shown);
  return ATR2SMGR_OK;
}
