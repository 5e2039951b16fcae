#pragma once
// Building a control request: one COMMAND_TYPE_CONTROL node carrying the client id and
// the control text ("OCCUPYBEGIN", "OCCUPYEND").
#include <cstddef>
#include <cstdint>
#include <memory>

struct ControlRequest {
  std::unique_ptr<unsigned char[]> bytes;  // the 10240-byte request buffer
  std::size_t length = 0;                  // the message: the first length bytes
};

// 20000 with the message in out; 20001 for a negative client id or a missing text; -1
// when the message would not fit its buffer or the buffer cannot be had. A text longer
// than 127 characters is cut. timestamp_ms is the node's creation time.
std::int32_t BuildControlRequest(std::int32_t client_id, const char* text, double timestamp_ms, ControlRequest& out);
std::int32_t BuildControlRequest(std::int32_t client_id, const char* text, ControlRequest& out);
