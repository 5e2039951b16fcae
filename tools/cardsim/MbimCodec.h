#pragma once
// The MBIM control channel as the card sees it, without I/O: host messages are framed out
// of a byte stream (every length checked against the bytes received, fragmented commands
// reassembled) and the card's messages are built, fragmented to the host's maximum
// control transfer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cardsim::mbim {

using Bytes = std::vector<std::uint8_t>;

// A device service id in wire order (the bytes as the braced text reads them).
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};
// "{3C83A6ED-801E-...}" or without braces; false for anything else.
bool ParseUuid(std::string_view text, Uuid* out);
Uuid UuidOf(std::string_view text);  // for constants; an all-zero id when malformed

enum MessageType : std::uint32_t {
  kOpen = 0x00000001,
  kClose = 0x00000002,
  kCommand = 0x00000003,
  kHostError = 0x00000004,
  kOpenDone = 0x80000001,
  kCloseDone = 0x80000002,
  kCommandDone = 0x80000003,
  kFunctionError = 0x80000004,
  kIndicateStatus = 0x80000007,
};

enum CommandType : std::uint32_t { kQuery = 0, kSet = 1 };

// Status codes of COMMAND_DONE and the *_DONE messages.
enum Status : std::uint32_t {
  kStatusSuccess = 0,
  kStatusBusy = 1,
  kStatusFailure = 2,
  kStatusSimNotInserted = 3,
  kStatusNoDeviceSupport = 9,
  kStatusNotInitialized = 14,
  kStatusInvalidParameters = 21,
  kStatusNoPhonebook = 25,
  kStatusInvalidMemoryIndex = 30,
  kStatusMemoryFull = 31,
  kStatusFilterNotSupported = 32,
};

// Error codes of FUNCTION_ERROR.
enum ProtocolError : std::uint32_t {
  kErrorTimeoutFragment = 1,
  kErrorFragmentOutOfSequence = 2,
  kErrorLengthMismatch = 3,
  kErrorDuplicatedTid = 4,
  kErrorNotOpened = 5,
  kErrorUnknown = 6,
  kErrorCancel = 7,
  kErrorMaxTransfer = 8,
};

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kFragmentHeaderEnd = 20;
inline constexpr std::size_t kCommandHeaderSize = 48;
inline constexpr std::size_t kCommandDoneHeaderSize = 48;
inline constexpr std::size_t kIndicateHeaderSize = 44;
// MBIM's floor for a control transfer; a host that asks for less gets this.
inline constexpr std::uint32_t kMinControlTransfer = 64;
// The card's own buffer: no host message (or reassembled command) may be larger.
inline constexpr std::uint32_t kMaxHostMessage = 64 * 1024;

// Little-endian words, read only where the caller has checked the bounds.
std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at);
void PutU32(Bytes& b, std::uint32_t v);
void SetU32(Bytes& b, std::size_t at, std::uint32_t v);
// A word at `at` when four bytes are there; false otherwise.
bool ReadU32(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t* v);

// One complete host message, or a protocol error to answer with FUNCTION_ERROR.
struct HostMessage {
  std::uint32_t type = 0;
  std::uint32_t tid = 0;
  std::uint32_t max_control_transfer = 0;  // OPEN
  std::uint32_t error_status = 0;          // HOST_ERROR
  Uuid service;                            // COMMAND
  std::uint32_t cid = 0;
  std::uint32_t command_type = 0;
  Bytes buffer;
};

struct HostEvent {
  bool is_error = false;
  std::uint32_t error = 0;  // a ProtocolError when is_error
  HostMessage message;      // the message, or the header fields (tid) of the bad one
};

// Frames host messages out of the byte stream. A header whose length cannot be true
// (under 12 bytes or over kMaxHostMessage) leaves no way to find the next message: the
// bytes held are dropped with a LENGTH_MISMATCH error.
class HostReader {
 public:
  std::vector<HostEvent> Feed(std::span<const std::uint8_t> bytes);
  // Forgets partial messages and pending fragments (the channel was closed or reopened).
  void Reset();
  bool Idle() const { return m_pending.empty() && !m_assembling; }

 private:
  void Decode(std::span<const std::uint8_t> m, std::vector<HostEvent>* out);
  void DecodeCommand(std::span<const std::uint8_t> m, std::uint32_t tid,
                     std::vector<HostEvent>* out);

  Bytes m_pending;
  bool m_assembling = false;
  HostMessage m_partial;
  std::uint32_t m_total = 0;
  std::uint32_t m_next = 0;
  std::uint32_t m_expected = 0;
};

Bytes BuildOpenDone(std::uint32_t tid, std::uint32_t status);
Bytes BuildCloseDone(std::uint32_t tid, std::uint32_t status);
Bytes BuildFunctionError(std::uint32_t tid, std::uint32_t error);
// Messages with a fragment header come out as one or more fragments of at most
// `max_transfer` bytes each (kMinControlTransfer at the least).
std::vector<Bytes> BuildCommandDone(std::uint32_t tid, const Uuid& service, std::uint32_t cid,
                                    std::uint32_t status, std::span<const std::uint8_t> buffer,
                                    std::uint32_t max_transfer);
std::vector<Bytes> BuildIndicateStatus(const Uuid& service, std::uint32_t cid,
                                       std::span<const std::uint8_t> buffer,
                                       std::uint32_t max_transfer);

}  // namespace cardsim::mbim
