#pragma once
// The node format of the port-sharing pipe: a 32-byte little-endian header followed by
// lSize payload bytes, nodes back to back within one message; and the result codes of
// the port-sharing client.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

enum PortShareResult : std::int32_t {
  ATR2SMGR_OK = 20000,
  ATR2SMGR_BAD_ARGUMENT = 20001,
  ATR2SMGR_FAILED = 20002,
  ATR2SMGR_NO_MEMORY = 20004,
  ATR2SMGR_TIMEOUT = 20005,
  ATR2SMGR_BAD_NODE = 20012,
  ATR2SMGR_REQUEST_FAILED = -1,
};

enum : std::int32_t {
  COMMAND_TYPE_PORT = 20160,
  COMMAND_TYPE_PORT_2 = 20161,
  COMMAND_TYPE_CONTROL = 20162,
  COMMAND_TYPE_AT_RESULT = 20163,
  SUB_TYPE_MIN = 20150,
  SUB_TYPE_REQUEST = 20153,
  REQUEST_EXTRA = 3000,
};

constexpr std::size_t kNodeHeaderSize = 32;
constexpr std::size_t kMessageBufferSize = 10240;
constexpr std::int32_t kMaxNodePayload = 10277;
constexpr std::size_t kControlTextField = 128;  // at most 127 characters

constexpr const char* kPortSharePipeServer = "KORVEX QRTS ATR2SMGR_COMMMGR PIPE NAME";
constexpr const char* kPortSharePipePrefix = "\\\\.\\pipe\\";

// The header as it lies on the wire (little-endian, no padding).
struct S_DATA_NODE {
  std::int32_t lClientId;
  std::int32_t lCommandType;
  std::int32_t lSubType;
  std::int32_t lSize;
  double dTimeStamp;
  std::int32_t lExtra;
  std::int32_t lReserved;
};
static_assert(sizeof(S_DATA_NODE) == kNodeHeaderSize, "the node header is 32 bytes");
static_assert(offsetof(S_DATA_NODE, lClientId) == 0 && offsetof(S_DATA_NODE, lCommandType) == 4 &&
                  offsetof(S_DATA_NODE, lSubType) == 8 && offsetof(S_DATA_NODE, lSize) == 12 &&
                  offsetof(S_DATA_NODE, dTimeStamp) == 16 && offsetof(S_DATA_NODE, lExtra) == 24 &&
                  offsetof(S_DATA_NODE, lReserved) == 28,
              "node header layout");

// Header <-> its 32 wire bytes, byte by byte so the host's byte order does not matter.
void EncodeNodeHeader(const S_DATA_NODE& header, unsigned char* out32);
S_DATA_NODE DecodeNodeHeader(const unsigned char* in32);

// A parsed node: the header and a NUL-terminated copy of the payload (lSize + 1 bytes).
struct S_PARSED_NODE {
  S_DATA_NODE header{};
  std::unique_ptr<char[]> pBuffer;
};
using DataNodeList = std::list<std::unique_ptr<S_PARSED_NODE>>;

// One received message.
struct S_READ_DATA {
  std::unique_ptr<char[]> pData;
  std::int32_t lSize = 0;
};
