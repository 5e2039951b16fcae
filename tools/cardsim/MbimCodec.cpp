/*
 * Turns bytes from the host into checked MBIM messages, and replies into bytes ready to be
 * written. Feed gathers input until a message is whole, Decode checks it by type, and
 * DecodeCommand joins a command's fragments in m_partial before handing out one event. Input that
 * breaks a rule becomes an error event with a transaction id, which the caller can answer. The
 * Build functions write words low byte first, and Fragment cuts COMMAND_DONE and INDICATE_STATUS
 * to the transfer limit. HostReader takes no lock, so calls on one reader must not overlap.
 */
#include "tools/cardsim/MbimCodec.h"

#include <algorithm>

namespace cardsim::mbim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HostEvent Error(std::uint32_t tid, std::uint32_t error) {
  HostEvent e;
  e.is_error = true;
  e.error = error;
  e.message.tid = tid;
  return e;
}

Bytes Simple(std::uint32_t type, std::uint32_t tid, std::uint32_t word) {
  Bytes b;
  PutU32(b, type);
  PutU32(b, 16);
  PutU32(b, tid);
  PutU32(b, word);
  return b;
}

// `body` is everything that follows the fragment header of the unfragmented message.
std::vector<Bytes> Fragment(std::uint32_t type, std::uint32_t tid,
                            std::span<const std::uint8_t> body, std::uint32_t max_transfer) {
  // Raising a small limit first keeps the unsigned subtraction from wrapping. With a 20-byte
  // header and a limit of 4096, a body of 5000 bytes goes out as 4076 and 924.
  const std::size_t room = std::max(max_transfer, kMinControlTransfer) - kFragmentHeaderEnd;
  // Rounds up; an empty body still makes one message.
  const std::size_t total = std::max<std::size_t>(1, (body.size() + room - 1) / room);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t from = i * room;
    const std::size_t n = std::min(room, body.size() - from);
    Bytes f;
    PutU32(f, type);
    PutU32(f, static_cast<std::uint32_t>(kFragmentHeaderEnd + n));
    PutU32(f, tid);
    PutU32(f, static_cast<std::uint32_t>(total));
    PutU32(f, static_cast<std::uint32_t>(i));
    f.insert(f.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
             body.begin() + static_cast<std::ptrdiff_t>(from + n));
    out.push_back(std::move(f));
  }
  return out;
}

void PutUuid(Bytes& b, const Uuid& u) { b.insert(b.end(), u.bytes.begin(), u.bytes.end()); }

}  // namespace

bool ParseUuid(std::string_view text, Uuid* out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  // A local, so that `*out` keeps its value when the text turns out bad.
  Uuid u;
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The digit groups have 8, 4, 4, 4 and 12 characters, all even, so a pair read below never
    // takes in a hyphen or runs past the end.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    u.bytes[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  *out = u;
  return true;
}

Uuid UuidOf(std::string_view text) {
  Uuid u;
  ParseUuid(text, &u);
  return u;
}

// The caller must know that four bytes exist at `at`; ReadU32 is the checked form.
std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool ReadU32(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t* v) {
  // Subtracts because `at + 4` could wrap for a huge `at`.
  if (at > b.size() || b.size() - at < 4) return false;
  *v = GetU32(b, at);
  return true;
}

void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void SetU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void HostReader::Reset() {
  m_pending.clear();
  // The other fragment counters can stay, as they are read just while this flag is set, and a
  // first fragment sets them anew.
  m_assembling = false;
  m_partial = HostMessage{};
}

std::vector<HostEvent> HostReader::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<HostEvent> out;
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (m_pending.size() - at >= kHeaderSize) {
    std::span<const std::uint8_t> rest(m_pending.data() + at, m_pending.size() - at);
    const std::uint32_t length = GetU32(rest, 4);
    // Without a usable length the start of the next message is unknown, so all pending bytes and
    // any half-built command are dropped. Events decoded earlier in this call are still returned.
    if (length < kHeaderSize || length > kMaxHostMessage) {
      out.push_back(Error(GetU32(rest, 8), kErrorLengthMismatch));
      m_pending.clear();
      m_assembling = false;
      return out;
    }
    if (rest.size() < length) break;
    Decode(rest.first(length), &out);
    at += length;
  }
  // Erased once after the loop, because the spans given to Decode point into m_pending.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

void HostReader::Decode(std::span<const std::uint8_t> m, std::vector<HostEvent>* out) {
  // Feed passes at least kHeaderSize bytes, so these words exist.
  const std::uint32_t type = GetU32(m, 0), tid = GetU32(m, 8);
  HostEvent e;
  e.message.type = type;
  e.message.tid = tid;
  switch (type) {
    case kOpen:
      if (m.size() != 16) return out->push_back(Error(tid, kErrorLengthMismatch));
      e.message.max_control_transfer = GetU32(m, 12);
      return out->push_back(std::move(e));
    case kClose:
      if (m.size() != kHeaderSize) return out->push_back(Error(tid, kErrorLengthMismatch));
      return out->push_back(std::move(e));
    case kHostError:
      if (m.size() != 16) return out->push_back(Error(tid, kErrorLengthMismatch));
      e.message.error_status = GetU32(m, 12);
      // The host gave up on whatever was in flight.
      m_assembling = false;
      return out->push_back(std::move(e));
    case kCommand:
      return DecodeCommand(m, tid, out);
    default:
      return out->push_back(Error(tid, kErrorUnknown));
  }
}

void HostReader::DecodeCommand(std::span<const std::uint8_t> m, std::uint32_t tid,
                               std::vector<HostEvent>* out) {
  if (m.size() < kFragmentHeaderEnd) return out->push_back(Error(tid, kErrorLengthMismatch));
  const std::uint32_t total = GetU32(m, 12), current = GetU32(m, 16);
  if (current == 0) {
    // The error names the old command's id, and decoding goes on with the new one, so one message
    // can give two events.
    if (m_assembling) {
      // A new command before the last one was whole: the old one is lost.
      out->push_back(Error(m_partial.tid, kErrorFragmentOutOfSequence));
      m_assembling = false;
    }
    if (m.size() < kCommandHeaderSize || total == 0)
      return out->push_back(Error(tid, kErrorLengthMismatch));
    HostMessage msg;
    msg.type = kCommand;
    msg.tid = tid;
    std::copy(m.begin() + 20, m.begin() + 36, msg.service.bytes.begin());
    msg.cid = GetU32(m, 36);
    msg.command_type = GetU32(m, 40);
    const std::uint32_t length = GetU32(m, 44);
    const std::size_t here = m.size() - kCommandHeaderSize;
    // A command of 100 bytes may bring 60 in the first of two fragments, but a single fragment
    // must bring all 100.
    if (length > kMaxHostMessage || here > length ||
        (total == 1 && here != length) || (total > 1 && here == length))
      return out->push_back(Error(tid, kErrorLengthMismatch));
    msg.buffer.assign(m.begin() + kCommandHeaderSize, m.end());
    if (total == 1) {
      HostEvent e;
      e.message = std::move(msg);
      return out->push_back(std::move(e));
    }
    m_partial = std::move(msg);
    m_assembling = true;
    m_total = total;
    m_next = 1;
    m_expected = length;
    return;
  }
  // A gap, a repeat, another id or a changed total loses the whole command. Its later fragments
  // end here too, each with an error.
  if (!m_assembling || tid != m_partial.tid || current != m_next || current >= total ||
      total != m_total) {
    out->push_back(Error(tid, kErrorFragmentOutOfSequence));
    m_assembling = false;
    return;
  }
  const std::size_t piece = m.size() - kFragmentHeaderEnd;
  // The buffer never outgrows m_expected, so the difference cannot wrap. With 60 of 100 bytes
  // there, the last fragment must bring exactly 40.
  if (piece > m_expected - m_partial.buffer.size() ||
      (current + 1 == total && piece != m_expected - m_partial.buffer.size())) {
    out->push_back(Error(tid, kErrorLengthMismatch));
    m_assembling = false;
    return;
  }
  m_partial.buffer.insert(m_partial.buffer.end(), m.begin() + kFragmentHeaderEnd, m.end());
  ++m_next;
  if (current + 1 < total) return;
  m_assembling = false;
  HostEvent e;
  // m_partial is moved from here, but with m_assembling false it is not read until a first
  // fragment refills it.
  e.message = std::move(m_partial);
  out->push_back(std::move(e));
}

Bytes BuildOpenDone(std::uint32_t tid, std::uint32_t status) { return Simple(kOpenDone, tid, status); }

Bytes BuildCloseDone(std::uint32_t tid, std::uint32_t status) {
  return Simple(kCloseDone, tid, status);
}

Bytes BuildFunctionError(std::uint32_t tid, std::uint32_t error) {
  return Simple(kFunctionError, tid, error);
}

std::vector<Bytes> BuildCommandDone(std::uint32_t tid, const Uuid& service, std::uint32_t cid,
                                    std::uint32_t status, std::span<const std::uint8_t> buffer,
                                    std::uint32_t max_transfer) {
  Bytes body;
  PutUuid(body, service);
  PutU32(body, cid);
  PutU32(body, status);
  // Counts the whole buffer, even when Fragment spreads it over several messages.
  PutU32(body, static_cast<std::uint32_t>(buffer.size()));
  body.insert(body.end(), buffer.begin(), buffer.end());
  return Fragment(kCommandDone, tid, body, max_transfer);
}

std::vector<Bytes> BuildIndicateStatus(const Uuid& service, std::uint32_t cid,
                                       std::span<const std::uint8_t> buffer,
                                       std::uint32_t max_transfer) {
  Bytes body;
  PutUuid(body, service);
  PutU32(body, cid);
  PutU32(body, static_cast<std::uint32_t>(buffer.size()));
  body.insert(body.end(), buffer.begin(), buffer.end());
  // Transaction id 0, as an indication answers no request.
  return Fragment(kIndicateStatus, 0, body, max_transfer);
}

}  // namespace cardsim::mbim
