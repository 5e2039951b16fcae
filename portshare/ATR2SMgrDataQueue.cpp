/*
 * Splits one received message into nodes, each a header of fixed size followed by lSize bytes of
 * payload. ParseData walks the buffer, has IsDataNote judge each header before its size is used,
 * and appends each finished node to the caller's list; the first bad or incomplete node ends the
 * walk. The overloads without a time read the clock once, so all nodes of a message are judged
 * against the same moment.
 */
#include "portshare/ATR2SMgrDataQueue.h"

#include <cmath>
#include <cstring>
#include <new>

#include "portshare/JEvent.h"
#include "portshare/PortShareLog.h"

// No check returns early, so one call logs every failure. ok only ever goes from true to false.
std::int32_t IsDataNote(const S_DATA_NODE& h, double now_ms) {
  bool ok = true;
  if (h.lClientId < 0) {
    PortShareLog("IsDataNote ParseData failed 1");
    ok = false;
  }
  if (h.lCommandType < COMMAND_TYPE_PORT || h.lCommandType > COMMAND_TYPE_AT_RESULT) {
    PortShareLog("IsDataNote ParseData failed 2");
    ok = false;
  }
  if (h.lExtra < 0) {
    PortShareLog("IsDataNote ParseData failed 3");
    ok = false;
  }
  if (h.lSubType < SUB_TYPE_MIN || h.lSubType > SUB_TYPE_REQUEST) {
    PortShareLog("IsDataNote ParseData failed 4");
    ok = false;
  }
  if (h.lSize <= 0) {
    // No payload belongs to the header yet, so the text part is empty.
    PortShareLog("IsDataNote ParseData failed 5 %s\n", "");
    ok = false;
  }
  // With the check above, this keeps lSize within 1 to kMaxNodePayload before ParseData allocates
  // by it.
  if (h.lSize > kMaxNodePayload) {
    PortShareLog("IsDataNote ParseData failed 6");
    ok = false;
  }
  // A time stamp that is not a number compares false both ways: reject it explicitly.
  if (!std::isfinite(h.dTimeStamp) || h.dTimeStamp < 0 || h.dTimeStamp > now_ms) {
    PortShareLog("IsDataNote ParseData failed 7");
    ok = false;
  }
  return ok ? ATR2SMGR_OK : ATR2SMGR_BAD_NODE;
}

std::int32_t IsDataNote(const S_DATA_NODE& header) {
  return IsDataNote(header, static_cast<double>(JEventClockMs()));
}

std::int32_t CATR2SMgrDataQueue::ParseData(const char* bytes, std::int32_t size, DataNodeList& nodes) {
  return ParseData(bytes, size, nodes, static_cast<double>(JEventClockMs()));
}

std::int32_t CATR2SMgrDataQueue::ParseData(const char* bytes, std::int32_t size, DataNodeList& nodes,
                                           double now_ms) {
  // A size of zero is accepted: the loop does not run, nothing is appended and the result is
  // ATR2SMGR_OK.
  if (!bytes || size < 0) return ATR2SMGR_BAD_ARGUMENT;
  PortShareLog("CATR2SMgrDataQueue::ParseData, lSize = %d ", size);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  std::int32_t left = size;
  while (left > 0) {
    PortShareLog("CATR2SMgrDataQueue::ParseData, lLeft = %d ", left);
    // The whole header must be present before it is decoded, or the decoder would read past the
    // message.
    if (left < static_cast<std::int32_t>(kNodeHeaderSize)) {
      PortShareLog("CATR2SMgrDataQueue::ParseData, node cut short, lLeft = %d ", left);
      return ATR2SMGR_BAD_ARGUMENT;
    }
    std::unique_ptr<S_PARSED_NODE> node(new (std::nothrow) S_PARSED_NODE);
    if (!node) return ATR2SMGR_NO_MEMORY;
    node->header = DecodeNodeHeader(p);
    p += kNodeHeaderSize;
    left -= static_cast<std::int32_t>(kNodeHeaderSize);
    if (IsDataNote(node->header, now_ms) != ATR2SMGR_OK) return ATR2SMGR_BAD_NODE;
    const std::int32_t len = node->header.lSize;
    // left no longer counts the header here. With 10 bytes left, an lSize of 10 fits and ends the
    // walk, while 11 is refused before anything is copied.
    if (len > left) {
      PortShareLog("CATR2SMgrDataQueue::ParseData, node cut short, lLeft = %d ", left);
      return ATR2SMGR_BAD_ARGUMENT;
    }
    node->pBuffer.reset(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
    if (!node->pBuffer) return ATR2SMGR_NO_MEMORY;
    std::memcpy(node->pBuffer.get(), p, static_cast<size_t>(len));
    // The added zero lets the payload be read as a C string, as CATR2SMgrPort does with strcmp. It
    // is not counted in lSize.
    node->pBuffer[len] = '\0';
    p += len;
    nodes.push_back(std::move(node));
    PortShareLog("CATR2SMgrDataQueue::ParseData, pDataNode->lSize = %d ", len);
    left -= len;
    if (left > 0) PortShareLog("CATR2SMgrDataQueue::ParseData, moredatanodesinonepackages.");
    PortShareLog("CATR2SMgrDataQueue::ParseData, lLeft = %d ", left);
  }
  return ATR2SMGR_OK;
}
