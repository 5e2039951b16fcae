#pragma once
// Splitting a received message into nodes, and the header checks every node must pass.
#include <cstdint>

#include "portshare/DataNode.h"

// 20000 when every check passes, 20012 (each failed check logged) otherwise. now_ms is the
// receiver's clock in milliseconds since 1970.
std::int32_t IsDataNote(const S_DATA_NODE& header, double now_ms);
std::int32_t IsDataNote(const S_DATA_NODE& header);

class CATR2SMgrDataQueue {
 public:
  // Appends the nodes of one message to nodes, in order. 20000; 20001 for missing bytes,
  // a negative size, or a node whose header or payload runs past the end of the message
  // (nodes before it stay in the list); 20004 when memory runs out; 20012 when a header
  // fails IsDataNote (nodes before it stay in the list).
  static std::int32_t ParseData(const char* bytes, std::int32_t size, DataNodeList& nodes);
  static std::int32_t ParseData(const char* bytes, std::int32_t size, DataNodeList& nodes, double now_ms);
};
