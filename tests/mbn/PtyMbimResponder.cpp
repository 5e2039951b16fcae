/*
 * Plays the device end of MBIM on a pseudo-terminal. The constructor opens the pair and starts a
 * thread in which Run collects bytes into whole messages, Handle counts or records each one and
 * builds the reply, and Write sends it. SendIndication uses the same Write from the caller's
 * thread. m_mutex guards the script, the records and writing to the master, while m_cv wakes the
 * two waiting methods.
 */
#include "PtyMbimResponder.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace mbntest {

// Lowest byte first: 0x80000003 is appended as 03 00 00 80.
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const Bytes& b, std::size_t at) {
  // A field past the end reads as 0, so callers that must tell the two apart check the size first.
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

namespace {

Bytes Message(std::uint32_t type, std::uint32_t txn, const Bytes& body) {
  Bytes m;
  PutU32(m, type);
  // The length counts the 12-byte header too: a reply with just a 4-byte status says 16.
  PutU32(m, static_cast<std::uint32_t>(12 + body.size()));
  PutU32(m, txn);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// DEVICE_SERVICES: the vendor service with CIDs 1 and 2.
Bytes DeviceServicesAnswer() {
  Bytes element(kVendor.begin(), kVendor.end());
  PutU32(element, 0);  // DSS payload
  PutU32(element, 0);  // max DSS instances
  PutU32(element, 2);
  PutU32(element, 1);
  PutU32(element, 2);
  Bytes b;
  PutU32(b, 1);  // count
  PutU32(b, 0);  // max DSS sessions
  // Four 4-byte fields come before the element, so it starts at byte 16; the element itself is 16
  // + 5 * 4 = 36 bytes.
  PutU32(b, 16);  // offset of the element
  PutU32(b, static_cast<std::uint32_t>(element.size()));
  b.insert(b.end(), element.begin(), element.end());
  return b;
}

}  // namespace

PtyMbimResponder::PtyMbimResponder() {
  char name[128] = {};
  // On failure the path stays empty and no thread runs.
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
  termios t{};
  tcgetattr(m_slave, &t);
  // Raw mode keeps the terminal layer from echoing or translating bytes of the binary messages.
  cfmakeraw(&t);
  tcsetattr(m_slave, TCSANOW, &t);
  m_path = name;
  if (pipe2(m_stop, O_CLOEXEC) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

PtyMbimResponder::~PtyMbimResponder() {
  // The byte wakes poll in Run. The join has to come before Hangup, so that the thread is not
  // using the master when it is closed.
  if (m_stop[1] >= 0 && write(m_stop[1], "x", 1) < 0) {
  }
  if (m_thread.joinable()) m_thread.join();
  Hangup();
  if (m_slave >= 0) close(m_slave);
  for (int fd : m_stop)
    if (fd >= 0) close(fd);
}

void PtyMbimResponder::OnCommand(std::function<Answer(const Command&)> script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = std::move(script);
}

void PtyMbimResponder::SendIndication(const Uuid16& service, std::uint32_t cid, const Bytes& data) {
  Bytes body;
  PutU32(body, 1);
  PutU32(body, 0);
  body.insert(body.end(), service.begin(), service.end());
  PutU32(body, cid);
  PutU32(body, static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  // Transaction 0, because an indication answers no request. The 1 and 0 at the start of the body
  // mean one fragment in total, and this is the first.
  Write(Message(0x80000007u, 0, body));
}

void PtyMbimResponder::Hangup() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_master >= 0) close(m_master);
  m_master = -1;
  // libmbim would keep the slave open as long as we do: let it see the hang-up alone.
  if (m_slave >= 0) close(m_slave);
  m_slave = -1;
}

std::vector<Command> PtyMbimResponder::Commands() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}
int PtyMbimResponder::Opens() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opens;
}
int PtyMbimResponder::Closes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closes;
}

bool PtyMbimResponder::WaitForCommands(std::size_t count, int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_commands.size() >= count; });
}

bool PtyMbimResponder::WaitForCloses(int count, int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_closes >= count; });
}

void PtyMbimResponder::Write(const Bytes& m) {
  // Held for the whole message, so a reply from the thread and an indication from a test cannot
  // mix their bytes. After a hang-up the message is dropped.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_master < 0) return;
  std::size_t done = 0;
  while (done < m.size()) {
    ssize_t n = write(m_master, m.data() + done, m.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PtyMbimResponder::Run() {
  Bytes buf;
  for (;;) {
    int master;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      master = m_master;
    }
    if (master < 0) return;
    pollfd fds[2] = {{master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    // The 50 ms limit brings the loop back to look at m_master again, which is how it notices a
    // hang-up.
    if (poll(fds, 2, 50) < 0) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;  // nobody has the slave open yet (POLLHUP)
    std::uint8_t chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) continue;
    buf.insert(buf.end(), chunk, chunk + n);
    // One read may bring part of a message or several. With 20 bytes buffered and a first length
    // of 16, one message is handled and 4 bytes wait for the next read.
    while (buf.size() >= 12) {
      const std::uint32_t len = GetU32(buf, 4);
      if (len < 12 || buf.size() < len) break;
      Bytes message(buf.begin(), buf.begin() + len);
      buf.erase(buf.begin(), buf.begin() + len);
      Handle(message);
    }
  }
}

void PtyMbimResponder::Handle(const Bytes& m) {
  const std::uint32_t type = GetU32(m, 0), txn = GetU32(m, 8);
  Bytes status0;
  PutU32(status0, 0);
  if (type == 1 || type == 2) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++(type == 1 ? m_opens : m_closes);
    }
    m_cv.notify_all();
    // The reply type is the request type with the top bit set: 1 gives 0x80000001. Waiters are
    // notified before this, so a counted OPEN or CLOSE may not be answered yet.
    Write(Message(type | 0x80000000u, txn, status0));
    return;
  }
  // The fixed part of a COMMAND is 48 bytes: header 12, fragment fields 8, service 16, then CID,
  // command type and data length at 36, 40 and 44.
  if (type != 3 || m.size() < 48) return;
  Command c;
  c.transaction_id = txn;
  for (std::size_t i = 0; i < 16; ++i) c.service[i] = m[20 + i];
  c.cid = GetU32(m, 36);
  c.command_type = GetU32(m, 40);
  const std::uint32_t len = GetU32(m, 44);
  // A length that runs past the message leaves the data empty, but the command is still recorded.
  if (48 + static_cast<std::size_t>(len) <= m.size()) c.data.assign(m.begin() + 48, m.begin() + 48 + len);
  Answer a;
  std::function<Answer(const Command&)> script;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(c);
    // Copied so that it runs without the lock; a script may therefore call SendIndication or
    // Commands without deadlock.
    script = m_script;
  }
  m_cv.notify_all();
  if (c.service == kBasicConnect && c.cid == 16) a.data = DeviceServicesAnswer();
  else if (c.service == kBasicConnect || !script) a = Answer{};
  else a = script(c);
  if (!a.send) return;
  Bytes body;
  PutU32(body, 1);
  PutU32(body, 0);
  body.insert(body.end(), c.service.begin(), c.service.end());
  PutU32(body, c.cid);
  PutU32(body, a.status);
  PutU32(body, static_cast<std::uint32_t>(a.data.size()));
  body.insert(body.end(), a.data.begin(), a.data.end());
  Write(Message(0x80000003u, txn, body));
}

}  // namespace mbntest
