#pragma once
// The card's SIM toolkit device service: the records a caller exchanges with it, the
// request bytes it sends and the parsing of the card's answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Bytes the caller hands over: a terminal response or an envelope.
struct StkByteBlock {
  std::uint32_t length;
  const std::uint8_t* bytes;
};

// The card's answer to a terminal response. resultData is a new copy of
// resultDataLength bytes (null when there are none); the caller frees it with delete[].
struct StkTerminalResponseResult {
  std::uint32_t resultDataLength;
  std::uint32_t statusWords;
  std::uint8_t* resultData;
};

// A proactive command the card sent. command is a copy of the command bytes followed by
// one zero byte; commandLength counts that zero byte.
struct StkProactiveCommandNotice {
  std::uint32_t commandType;
  std::uint8_t* command;
  std::uint32_t commandLength;
};

namespace mbimstk {

constexpr std::uint32_t kServiceType = 3;

enum : std::uint32_t {
  MBIM_CID_STK_PAC = 1,
  MBIM_CID_STK_TERMINAL_RESPONSE = 2,
  MBIM_CID_STK_ENVELOPE = 3,
};

constexpr std::size_t kHostControlSize = 32;
constexpr std::size_t kPacSupportSize = 256;
constexpr std::size_t kEnvelopeSupportSize = 32;
constexpr std::size_t kTerminalResponseInfoHeaderSize = 12;

// MBIM_STK_TERMINAL_RESPONSE: the length word, then the bytes. Nothing for a block whose
// bytes are missing or whose length does not fit the word with it.
std::optional<std::vector<std::uint8_t>> BuildTerminalResponseRequest(const StkByteBlock& response);
// The 32-byte host-control block as the caller gives it; nothing when it is missing.
std::optional<std::vector<std::uint8_t>> BuildPacRequest(const std::uint8_t* hostControl);
// The envelope bytes as the caller gives them, no header; nothing when they are missing.
std::optional<std::vector<std::uint8_t>> BuildEnvelopeRequest(const StkByteBlock& envelope);

// The first `size` bytes of a support answer (256 for the PAC, 32 for the envelope);
// false when fewer arrived.
bool ParseSupport(const std::uint8_t* bytes, std::size_t received, std::uint8_t* support,
                  std::size_t size);

// MBIM_STK_TERMINAL_RESPONSE_INFO into a new result: the data at the offset the answer
// gives. False, with the result zeroed, when the header or the data reaches past the bytes
// received.
bool ParseTerminalResponseInfo(const std::uint8_t* bytes, std::size_t received,
                               StkTerminalResponseResult* result);

// A proactive command notice: the type word, then the command bytes. False, with the
// notice zeroed, when the type word did not arrive.
bool ParseProactiveCommandNotice(const std::uint8_t* bytes, std::size_t received,
                                 StkProactiveCommandNotice* notice);

}  // namespace mbimstk
