/*
 * Runs a simulated MBIM card on its own thread: Run polls the pty master and a wake pipe, has
 * m_reader frame the bytes into events, and lets Handle pick an answer by message type, service
 * and CID. Handle and the methods below it run with m_mutex held, since other threads look at the
 * same engine, phonebook and counters; writes and handlers run after the lock is released. Only
 * the card's thread writes to the node, so other threads queue messages in m_outbox and wake it
 * through the pipe. Start comes first, and Stop joins the thread before the pipe is closed.
 */
#include "tools/cardsim/MbimCard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "tools/cardsim/MbimPayloads.h"
#include "tools/cardsim/PtyIo.h"

namespace cardsim {
namespace {

using mbim::Bytes;
using mbim::HostMessage;

// Small and odd, so that words and headers straddle the pieces.
constexpr std::size_t kSplitPiece = 7;
constexpr int kSplitPauseMs = 1;
constexpr std::uint32_t kStatusWordsOk = 0x9000;

std::string Upper(std::string_view s) {
  std::string u(s);
  // toupper is undefined for negative values, and char may be signed, hence the detour through
  // unsigned char.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// What the card's AT port would have sent: every write of the engine, joined.
std::string Joined(const std::vector<Output>& outputs) {
  std::string s;
  for (const auto& o : outputs) s += o.bytes;
  return s;
}

// One byte per command type, indexed by the type itself: b[0x21] = 1 marks type 0x21, and types
// left at 0 are not offered to the host.
Bytes PacSupport() {
  Bytes b(256, 0);
  // DISPLAY TEXT, GET INKEY, GET INPUT, SET UP MENU and SELECT ITEM may go to the host.
  for (std::uint8_t type : {0x21, 0x22, 0x23, 0x25, 0x24}) b[type] = 1;
  return b;
}

Bytes EnvelopeSupport() {
  Bytes b(32, 0);
  b[0] = 0xFF;
  b[1] = 0x0F;
  return b;
}

Bytes TerminalResponseInfo() {
  // The answer is 14 bytes: offset 12 (just behind the three words), length 2, the status words as
  // a number, then the two result bytes themselves.
  const std::uint8_t result[] = {0x90, 0x00};
  Bytes b;
  mbim::PutU32(b, 12);
  mbim::PutU32(b, sizeof result);
  mbim::PutU32(b, kStatusWordsOk);
  b.insert(b.end(), std::begin(result), std::end(result));
  return b;
}

// A read answer whose first pair points behind its end and whose second entry's name
// runs past it.
void BreakOffsets(Bytes& b) {
  std::uint32_t count = 0;
  // Needs the count word and all of its 8-byte offset/length pairs to be there; an empty or
  // shorter answer is left as it is, so the writes below stay inside the buffer.
  if (!mbim::ReadU32(b, 0, &count) || count == 0 || b.size() < 4 + 8 * std::size_t{count}) return;
  // The first pair's offset is at byte 4. A 200-byte answer gets the offset 208, which is 8 bytes
  // past its end.
  mbim::SetU32(b, 4, static_cast<std::uint32_t>(b.size() + 8));
  if (count < 2) return;
  // The second pair starts at 4 + 8 = 12. Its entry is changed only if the word at entry offset 16
  // lies wholly inside the buffer.
  const std::uint32_t second = mbim::GetU32(b, 12);
  if (second + 20 <= b.size()) mbim::SetU32(b, second + 16, 0x7FFF);
}

}  // namespace

// Matches the exact, case-sensitive name; `*fault` keeps its old value when the name is unknown.
bool ParseMbimFault(std::string_view name, MbimFault* fault) {
  static const std::pair<std::string_view, MbimFault> kNames[] = {
      {"none", MbimFault::None},
      {"unsupported", MbimFault::Unsupported},
      {"failure-status", MbimFault::FailureStatus},
      {"cut-short", MbimFault::CutShort},
      {"lying-length", MbimFault::LyingLength},
      {"mbim-silent", MbimFault::Silent},
      {"removal", MbimFault::RemovalMidRequest},
      {"split-writes", MbimFault::SplitWrites},
      {"phonebook-cut-short", MbimFault::PhonebookCutShort},
      {"phonebook-bad-offsets", MbimFault::PhonebookBadOffsets},
      {"phonebook-failure", MbimFault::PhonebookFailure},
      {"open-fails", MbimFault::OpenFails},
      {"sim-not-inserted-status", MbimFault::SimNotInserted},
  };
  for (const auto& [n, f] : kNames) {
    if (n == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

MbimCard::MbimCard(CardEngine engine, CardPhonebook phonebook)
    : LockedEngine(std::move(engine)), m_phonebook(std::move(phonebook)) {
  // The AT port behind the vendor service never echoes.
  m_engine.SetEcho(false);
}

// The thread uses this object's members and the base's engine, so it must be joined before they
// are destroyed; destroying a joinable std::thread would also end the program.
MbimCard::~MbimCard() { Stop(); }

// Refuses a second start while a thread is unjoined, even if its Run has already returned: Stop
// has to come first. Everything the thread reads, m_fd and the pipe included, is set before it is
// created.
bool MbimCard::Start(int master_fd) {
  if (m_thread.joinable() || master_fd < 0) return false;
  MakeRaw(master_fd);
  fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
  // Non-blocking matters at both ends: the loops that drain the pipe read until it is empty and
  // would hang on a blocking one, and a full pipe must not hold up the sender.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_fd = master_fd;
  m_stopping = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

// The flag is set before the byte is written, so the woken thread finds it. The pipe is closed
// only after the join, as the thread polls it until then. A second call does nothing. The handlers
// run on the card's thread and must not call this, because a thread cannot join itself.
void MbimCard::Stop() {
  if (!m_thread.joinable()) return;
  m_stopping = true;
  char c = 'q';
  (void)!write(m_wake[1], &c, 1);
  m_thread.join();
  close(m_wake[0]);
  close(m_wake[1]);
  m_wake[0] = m_wake[1] = -1;
}

void MbimCard::SetFault(MbimFault fault, std::string only_for) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = fault;
  // Stored in upper case so that AtFaultApplies has only the command text left to convert.
  m_faultFilter = Upper(only_for);
}

void MbimCard::SetRestartHandler(std::function<int()> restart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Run copies the handler under the lock for each event, so a replacement counts from the next
  // event handled.
  m_restart = std::move(restart);
}

void MbimCard::SetRemovalHandler(std::function<void()> removal) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_removal = std::move(removal);
}

void MbimCard::SetHostile(HostilePlan plan, std::function<void(int)> signal) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The card's thread uses m_hostile and m_signal without the lock while it sends, which is why
  // they have to be in place before Start.
  m_hostile.emplace(std::move(plan));
  m_signal = std::move(signal);
}

// Only queues the message, so true does not mean that it has been written. The payload is the type
// word followed by the command: 10 command bytes make a 14-byte buffer, fragmented to the transfer
// size the host gave in its OPEN.
bool MbimCard::SendProactiveCommand(std::uint32_t type, const Bytes& command) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened || m_gone) return false;
    Bytes buffer;
    mbim::PutU32(buffer, type);
    buffer.insert(buffer.end(), command.begin(), command.end());
    for (auto& f : mbim::BuildIndicateStatus(mbim::kStkService, 1, buffer, m_maxTransfer))
      m_outbox.push_back(std::move(f));
  }
  // Ends the poll in Run, which would otherwise leave the queue alone until the host sent
  // something.
  char c = 'n';
  (void)!write(m_wake[1], &c, 1);
  return true;
}

std::vector<PhonebookEntry> MbimCard::PhonebookEntries() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_phonebook.Entries();
}

bool MbimCard::Opened() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opened;
}

// `n` counts from the card's construction, not from this call: to wait for a second restart pass
// 2. If the count has been reached already, the call returns at once.
bool MbimCard::WaitForRestarts(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_restarts >= n; });
}

bool MbimCard::WaitForRemovals(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_removals >= n; });
}

// Counts commands refused because the channel was not open too. Run notifies before it writes the
// answer, so a return from here does not mean that the host has been answered.
bool MbimCard::WaitForCommands(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_commands >= n; });
}

// True when the whole time has passed, false on the stop request. The deadline is fixed at the
// start, so wake-ups for queued indications do not lengthen the pause. Such a wake byte may be
// swallowed here, since Run looks at m_outbox on every round, not only after a wake.
bool MbimCard::Pause(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_stopping) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd wake{m_wake[0], POLLIN, 0};
    if (poll(&wake, 1, static_cast<int>(left.count())) > 0) {
      // Only the stop request matters here; a queued indication is looked at by Run.
      char c;
      while (read(m_wake[0], &c, 1) == 1) {
      }
    }
  }
  return false;
}

bool MbimCard::Send(const std::vector<Bytes>& messages) {
  bool split;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read once, so that a whole batch goes out in the same way. With splitting on, a 20-byte
    // message leaves as 7, 7 and 6 bytes with a pause before the second and third.
    split = m_fault == MbimFault::SplitWrites;
  }
  for (const auto& m : messages) {
    const std::size_t piece = split ? kSplitPiece : m.size();
    for (std::size_t at = 0; at < m.size(); at += piece) {
      if (at > 0 && !Pause(kSplitPauseMs)) return false;
      if (!Write(m.data() + at, std::min(piece, m.size() - at))) return false;
    }
  }
  return !m_stopping;
}

bool MbimCard::Write(const std::uint8_t* data, std::size_t size) {
  // The node's buffer fills when no host reads: wait for room, or for the stop request,
  // never block where Stop cannot reach.
  std::size_t done = 0;
  while (done < size) {
    // A write may take only part of the data; `done` keeps the place. The descriptor is
    // non-blocking, so a full buffer shows as EAGAIN and leads to the poll below.
    ssize_t n = write(m_fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return true;  // the host went away: the bytes are lost
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (m_stopping) return false;
    // The byte has to be drained, or the next poll would return at once and the loop would spin
    // until the host reads.
    if (fds[0].revents & POLLIN) {
      char c;
      while (read(m_wake[0], &c, 1) == 1) {
      }
    }
  }
  return true;
}

void MbimCard::Run() {
  std::uint8_t buffer[4096];
  while (!m_stopping) {
    std::vector<Bytes> outbox;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Swapped out under the lock and sent without it, so other threads can go on queueing while
      // a slow host holds up the write. Once the card is gone the batch is dropped.
      outbox.swap(m_outbox);
    }
    if (!outbox.empty() && !m_gone && !Send(outbox)) return;
    // poll ignores a negative descriptor: a removed card waits on the wake pipe alone.
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_gone ? -1 : m_fd, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (fds[0].revents & POLLIN) {
      char c;
      while (read(m_wake[0], &c, 1) == 1) {
      }
      // Back to the top, where the stop flag and the outbox are looked at; input on the node is
      // still there for the next poll.
      continue;
    }
    if (fds[1].revents & (POLLERR | POLLNVAL)) return;
    // Pending input is read even if the host has hung up. A hang-up without input counts as 0
    // bytes and goes the no-host way below.
    ssize_t n = (fds[1].revents & POLLIN) ? read(m_fd, buffer, sizeof buffer) : 0;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // No host has the node open (POLLHUP): wait for one, or the stop request, without
      // spinning. Half a message of the host that left means nothing to the next one.
      m_reader.Reset();
      Pause(kNoHostPollMs);
      continue;
    }
    // One read can complete several messages; each is handled and answered before the next is
    // looked at.
    for (const auto& event : m_reader.Feed({buffer, static_cast<std::size_t>(n)})) {
      Reply reply;
      std::function<int()> restart;
      std::function<void()> removal;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        reply = Handle(event);
        // Copied so that the handlers can run without m_mutex: it is not recursive, and a handler
        // calling a locking method such as Opened would otherwise deadlock.
        restart = m_restart;
        removal = m_removal;
      }
      m_cv.notify_all();
      // Only VendorAt sets at_command, so even a hostile card sends its other answers through the
      // plain path.
      if (reply.at_command > 0 && m_hostile) {
        if (!SendHostile(reply)) return;
      } else if (!Send(reply.messages)) {
        return;
      }
      if (reply.removal) {
        // The handler runs before the count goes up, so WaitForRemovals returns only once it has
        // finished. The break below drops messages that came in the same read.
        if (removal) removal();
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_gone = true;
          m_opened = false;
          ++m_removals;
        }
        m_cv.notify_all();
        break;
      }
      if (reply.restart) {
        // Reached only after the answer has been sent. With no handler set, -1 keeps the present
        // node.
        AfterRestart(restart ? restart() : -1);
        break;
      }
    }
  }
}

// Puts the channel back to unopened: until the host sends OPEN again its commands get a NOT_OPENED
// error. The phonebook and the AT notification value are kept. The count and the new descriptor
// change under one lock, so whoever waits for the restart sees it complete.
void MbimCard::AfterRestart(int fd) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine.Restarted();
    if (m_hostile) m_hostile->Restarted();
    // Comes after Restarted so that echo is off whatever that call does to the settings.
    m_engine.SetEcho(false);
    m_opened = false;
    m_dssActive.clear();
    m_reader.Reset();
    ++m_restarts;
    if (fd >= 0) {
      MakeRaw(fd);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      m_fd = fd;
    }
  }
  m_cv.notify_all();
}

// Joins the indications and the answer into one byte string, then sends it in the pieces, pauses
// and signals that m_hostile lays down. `reply` is changed on a hang-up, which makes Run take its
// removal path.
bool MbimCard::SendHostile(Reply& reply) {
  const AnswerPlan plan = m_hostile->Plan().Answer(reply.at_command);
  std::string bytes;
  auto indications = [&](const std::vector<AnswerPlan::Indication>& list) {
    for (const auto& i : list) {
      // Payload kinds 1 to 3 are raw bytes, an unsolicited text and a bare OK, the last two packed
      // like a real AT answer; other values leave the payload empty.
      Bytes payload;
      if (i.payload == 1) payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
      if (i.payload == 2) payload = mbim::BuildAtAnswer(0, mbim::kCidAtCommand, "\r\n+CREG: 1\r\n");
      if (i.payload == 3) payload = mbim::BuildAtAnswer(0, mbim::kCidAtCommand, "\r\nOK\r\n");
      // The marker value is replaced by the transaction id of the request being answered, so that
      // the indication carries this number as its CID.
      const std::uint32_t cid = i.cid == AnswerPlan::kCidOfWaitingRequest ? reply.tid : i.cid;
      for (const auto& m : mbim::BuildIndicateStatus(mbim::kVendorAtService, cid, payload, m_maxTransfer))
        bytes.append(m.begin(), m.end());
    }
  };
  indications(plan.indications_before);
  for (const auto& m : reply.messages) bytes.append(m.begin(), m.end());
  indications(plan.indications_after);
  for (const auto& w : m_hostile->Writes(reply.at_command, bytes)) {
    if (!Pause(w.pause_ms)) return false;
    if (!Write(reinterpret_cast<const std::uint8_t*>(w.bytes.data()), w.bytes.size())) return false;
    // The signal follows the bytes of its own write, and comes before a hang-up in the same step.
    if (w.signal && m_signal) m_signal(w.signal);
    if (w.hangup) {
      // Gone mid-answer: the command was carried out, its answer is lost.
      reply.removal = true;
      // A hang-up wins over a restart that the command asked for.
      reply.restart = false;
      break;
    }
  }
  return !m_stopping;
}

// Expects m_mutex to be held. An empty Reply means that nothing is sent.
MbimCard::Reply MbimCard::Handle(const mbim::HostEvent& event) {
  const HostMessage& m = event.message;
  if (event.is_error) return Reply{{mbim::BuildFunctionError(m.tid, event.error)}};
  switch (m.type) {
    case mbim::kOpen:
      if (m_fault == MbimFault::OpenFails) return Reply{{mbim::BuildOpenDone(m.tid, mbim::kStatusFailure)}};
      m_opened = true;
      // A host asking for 32 gets 64, one asking for 100000 gets 65536. Later command answers and
      // indications are fragmented to this size.
      m_maxTransfer = std::clamp(m.max_control_transfer, mbim::kMinControlTransfer,
                                 mbim::kMaxHostMessage);
      return Reply{{mbim::BuildOpenDone(m.tid, mbim::kStatusSuccess)}};
    case mbim::kClose:
      m_opened = false;
      m_dssActive.clear();
      return Reply{{mbim::BuildCloseDone(m.tid, mbim::kStatusSuccess)}};
    case mbim::kCommand:
      // Counted before the open check, so WaitForCommands sees refused commands as well.
      ++m_commands;
      if (!m_opened) return Reply{{mbim::BuildFunctionError(m.tid, mbim::kErrorNotOpened)}};
      return HandleCommand(m);
    default:  // HOST_ERROR: the host gave up on a transaction; nothing to answer
      return {};
  }
}

MbimCard::Reply MbimCard::Done(const HostMessage& m, std::uint32_t status, const Bytes& buffer) {
  return Reply{mbim::BuildCommandDone(m.tid, m.service, m.cid, status, buffer, m_maxTransfer)};
}

MbimCard::Reply MbimCard::HandleCommand(const HostMessage& m) {
  // With other types turned away here, the service methods can take whatever is not a query to be
  // a set.
  if (m.command_type != mbim::kQuery && m.command_type != mbim::kSet)
    return Done(m, mbim::kStatusInvalidParameters);
  if (m.service == mbim::kBasicConnectService) return BasicConnect(m);
  if (m.service == mbim::kDssService) return Dss(m);
  if (m.service == mbim::kVendorAtService) return VendorAt(m);
  if (m.service == mbim::kPhonebookService) return Phonebook(m);
  if (m.service == mbim::kStkService) return Stk(m);
  return Done(m, mbim::kStatusNoDeviceSupport);
}

MbimCard::Reply MbimCard::BasicConnect(const HostMessage& m) {
  const bool query = m.command_type == mbim::kQuery;
  if (m.cid == mbim::kCidDeviceCaps && query)
    return Done(m, mbim::kStatusSuccess, mbim::BuildDeviceCaps(mbim::DeviceIdentity{}));
  if (m.cid == mbim::kCidDeviceServices && query)
    return Done(m, mbim::kStatusSuccess, mbim::BuildDeviceServices());
  if (m.cid == mbim::kCidDeviceServiceSubscribeList && !query) {
    if (!mbim::CheckSubscribeList(m.buffer)) return Done(m, mbim::kStatusInvalidParameters);
    // A well-formed list is echoed but not kept, so SendProactiveCommand sends whether or not the
    // host subscribed.
    return Done(m, mbim::kStatusSuccess, m.buffer);
  }
  return Done(m, mbim::kStatusNoDeviceSupport);
}

MbimCard::Reply MbimCard::Dss(const HostMessage& m) {
  if (m.cid != mbim::kCidDssConnect || m.command_type != mbim::kSet)
    return Done(m, mbim::kStatusNoDeviceSupport);
  mbim::DssConnect c;
  // Only the vendor service carries a data stream.
  if (!mbim::ParseDssConnect(m.buffer, &c) || !(c.service == mbim::kVendorAtService))
    return Done(m, mbim::kStatusInvalidParameters);
  // An id is held at most once: connecting an active session again, or releasing an inactive one,
  // succeeds and changes nothing.
  auto it = std::find(m_dssActive.begin(), m_dssActive.end(), c.session_id);
  if (c.link_state == 1 && it == m_dssActive.end()) m_dssActive.push_back(c.session_id);
  if (c.link_state == 0 && it != m_dssActive.end()) m_dssActive.erase(it);
  return Done(m, mbim::kStatusSuccess);
}

// Both sides are in upper case: a filter given as "+creg" matches the command "at+creg?".
bool MbimCard::AtFaultApplies(const std::string& text) const {
  return m_faultFilter.empty() || Upper(text).find(m_faultFilter) != std::string::npos;
}

MbimCard::Reply MbimCard::VendorAt(const HostMessage& m) {
  if (m.cid == mbim::kCidAtNotification) {
    if (m.command_type == mbim::kSet) {
      mbim::AtNotification n;
      if (!mbim::ParseAtNotificationPacket(m.buffer, &n)) return Done(m, mbim::kStatusInvalidParameters);
      // Stored before the answer is built, so a set is answered with the new values and a query
      // with the last ones: value 3 with data "abc" gives the items "3" and "abc", without data
      // just "3".
      m_notifyValue = n.value;
      m_notifyData = n.data;
    }
    std::vector<std::string> items{std::to_string(m_notifyValue)};
    if (!m_notifyData.empty()) items.push_back(m_notifyData);
    return Done(m, mbim::kStatusSuccess, mbim::BuildItemList(0, items));
  }
  if (m.cid != mbim::kCidAtCommand || m.command_type != mbim::kSet)
    return Done(m, mbim::kStatusNoDeviceSupport);
  std::string text;
  if (!mbim::ParseAtCommandPacket(m.buffer, &text)) return Done(m, mbim::kStatusInvalidParameters);
  const MbimFault fault = AtFaultApplies(text) ? m_fault : MbimFault::None;
  // The device refuses the request itself: the AT port never sees it.
  if (m_hostile)
    if (const std::uint32_t status = m_hostile->Plan().VendorStatus(++m_vendorRequests)) return Done(m, status);
  // These faults return before the engine gets the text, so the command has no effect and does not
  // show up in Commands().
  switch (fault) {
    case MbimFault::Unsupported:
      return Done(m, mbim::kStatusNoDeviceSupport);
    case MbimFault::FailureStatus:
      return Done(m, mbim::kStatusFailure);
    case MbimFault::SimNotInserted:
      return Done(m, mbim::kStatusSimNotInserted);
    case MbimFault::Silent:
      return {};
    case MbimFault::RemovalMidRequest: {
      Reply r;
      r.removal = true;
      return r;
    }
    default:
      break;
  }
  // The host may leave the command's CR off: the card's AT port needs it to act.
  if (text.back() != '\r' && text.back() != '\n') text += '\r';
  const std::vector<Output> outputs = m_engine.Receive(text);
  const bool restart = m_engine.TakeResetRequest();
  if (outputs.empty()) return {};  // the AT port itself stayed silent
  std::string answer = Joined(outputs);
  // The engine's command count serves as the 1-based number of this command; 0 stays free to mean
  // "not an AT answer" in Reply.
  const int k = static_cast<int>(m_engine.Commands().size());
  if (m_hostile) answer = DecorateAnswer(m_hostile->Plan().Answer(k), answer);
  Bytes buffer = mbim::BuildAtAnswer(0, mbim::kCidAtCommand, answer);
  // The text starts at byte 28 and its length word is at 24. For a 10-byte answer, cutting short
  // leaves 28 + 5 = 33 bytes, while the lying length says 110.
  if (fault == MbimFault::CutShort) buffer.resize(28 + answer.size() / 2);
  if (fault == MbimFault::LyingLength)
    mbim::SetU32(buffer, 24, static_cast<std::uint32_t>(answer.size() + 100));
  Reply r = Done(m, mbim::kStatusSuccess, buffer);
  r.restart = restart;
  r.at_command = k;
  // SendHostile needs the id for indications that borrow it as their CID.
  r.tid = m.tid;
  return r;
}

MbimCard::Reply MbimCard::Phonebook(const HostMessage& m) {
  // Answered before the phonebook is touched, so a failed write or delete changes no entry. The AT
  // text filter plays no part here.
  if (m_fault == MbimFault::PhonebookFailure) return Done(m, mbim::kStatusFailure);
  const bool query = m.command_type == mbim::kQuery;
  PhonebookAnswer a;
  if (m.cid == 1 && query)
    a = m_phonebook.Configuration();
  else if (m.cid == 2 && query)
    a = m_phonebook.Read(m.buffer);
  else if (m.cid == 3 && !query)
    a = m_phonebook.Delete(m.buffer);
  else if (m.cid == 4 && !query)
    a = m_phonebook.Write(m.buffer);
  else
    return Done(m, mbim::kStatusNoDeviceSupport);
  // The phonebook has acted by now: a write or delete stands although its answer is halved, and
  // the status is still the real one.
  if (m_fault == MbimFault::PhonebookCutShort) a.buffer.resize(a.buffer.size() / 2);
  if (m_fault == MbimFault::PhonebookBadOffsets && m.cid == 2) BreakOffsets(a.buffer);
  return Done(m, a.status, a.buffer);
}

MbimCard::Reply MbimCard::Stk(const HostMessage& m) {
  const bool query = m.command_type == mbim::kQuery;
  switch (m.cid) {
    case 1:  // PAC
      if (!query) {
        // A set must carry exactly the 32 bytes that are kept; set and query then get the same
        // answer.
        if (m.buffer.size() != sizeof m_pacHostControl) return Done(m, mbim::kStatusInvalidParameters);
        std::copy(m.buffer.begin(), m.buffer.end(), m_pacHostControl);
      }
      return Done(m, mbim::kStatusSuccess, PacSupport());
    case 2: {  // terminal response
      // The buffer is a length word, the response and up to 3 bytes of padding: for a length of
      // 10, sizes 14 to 17 pass and 18 is refused. ReadU32 is tested first because it fails on
      // fewer than 4 bytes, which keeps the subtraction of 4 from wrapping.
      std::uint32_t length = 0;
      if (query) break;
      // Hosts pad the response to a whole word.
      if (!mbim::ReadU32(m.buffer, 0, &length) || length > m.buffer.size() - 4 ||
          m.buffer.size() - 4 - length > 3)
        return Done(m, mbim::kStatusInvalidParameters);
      return Done(m, mbim::kStatusSuccess, TerminalResponseInfo());
    }
    case 3:  // envelope
      if (query) return Done(m, mbim::kStatusSuccess, EnvelopeSupport());
      // An envelope only has to be non-empty; its content is neither looked at nor kept.
      if (m.buffer.empty()) return Done(m, mbim::kStatusInvalidParameters);
      return Done(m, mbim::kStatusSuccess);
    default:
      break;
  }
  return Done(m, mbim::kStatusNoDeviceSupport);
}

}  // namespace cardsim
