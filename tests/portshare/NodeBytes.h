/*
 * Encodes chosen header fields and a payload into message bytes, so a test names only the fields
 * it wants to change. The defaults give a node that IsDataNote accepts, and Concat joins several
 * nodes into one message.
 */
#pragma once
// Builds node messages for tests, including malformed ones.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "portshare/DataNode.h"

// Keep the order of the fields: designated initializers must follow it, and one test fills them by
// position.
struct NodeFields {
  std::int32_t clientId = 4242;
  std::int32_t commandType = COMMAND_TYPE_CONTROL;
  std::int32_t subType = 20150;
  std::optional<std::int32_t> size = std::nullopt;  // none: the payload's length
  double timeStamp = 1405328703042.0;
  std::int32_t extra = 0;
  std::string payload = "SUCCEED";
};

inline std::vector<char> NodeBytes(const NodeFields& s) {
  S_DATA_NODE h{};
  h.lClientId = s.clientId;
  h.lCommandType = s.commandType;
  h.lSubType = s.subType;
  // A given size changes only the header and not the payload, so 10277 with the default text
  // claims far more than the 7 bytes that follow.
  h.lSize = s.size ? *s.size : static_cast<std::int32_t>(s.payload.size());
  h.dTimeStamp = s.timeStamp;
  h.lExtra = s.extra;
  std::vector<char> out(kNodeHeaderSize + s.payload.size());
  EncodeNodeHeader(h, reinterpret_cast<unsigned char*>(out.data()));
  std::memcpy(out.data() + kNodeHeaderSize, s.payload.data(), s.payload.size());
  return out;
}

inline std::vector<char> Concat(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
