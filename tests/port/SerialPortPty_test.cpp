// The serial port over a real pseudo terminal: line settings, reads and writes, the
// reader thread, a port held elsewhere, time-outs and a port that goes away.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "port/SerialPort.h"
#include "platform/ComNameTable.h"
#include "platform/Timing.h"

namespace {

struct Received {
  std::mutex mutex;
  std::string bytes;
  std::vector<std::string> order;
  bool terminated = true;
  int chunks = 0;
  int largest = 0;
};
Received* g_received = nullptr;

void First(const char* bytes, std::int32_t count) {
  std::lock_guard<std::mutex> lock(g_received->mutex);
  g_received->bytes.append(bytes, count);
  g_received->order.push_back("first");
  g_received->terminated = g_received->terminated && bytes[count] == '\0';
  ++g_received->chunks;
  g_received->largest = std::max(g_received->largest, count);
}
void Second(const char*, std::int32_t) {
  std::lock_guard<std::mutex> lock(g_received->mutex);
  g_received->order.push_back("second");
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received = &received;
    OpenPair();
  }
  void TearDown() override {
    if (master >= 0) close(master);
    g_received = nullptr;
  }
  void OpenPair() {
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    node = ttyname(slave);
    close(slave);
    port_name = "Korvex Card - PC UI Interface (" + names.NameFor(node) + ")";
  }
  std::string MasterRead(std::size_t want, int timeout_ms = 2000) {
    std::string out;
    const auto deadline = platform::MonotonicMs() + timeout_ms;
    while (out.size() < want && platform::MonotonicMs() < deadline) {
      struct pollfd p {master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool ReceivedWithin(const std::string& bytes, int timeout_ms) {
    const auto deadline = platform::MonotonicMs() + timeout_ms;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(received.mutex);
        if (received.bytes == bytes) return true;
      }
      if (platform::MonotonicMs() >= deadline) return false;
      platform::SleepMs(5);
    }
  }
  void MasterWrite(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = write(master, s.data() + done, s.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope{devices};
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitor_scope{monitor};
  platform::ComNameTable names;
  platform::ComNames::Scope names_scope{names};
  Received received;
  int master = -1;
  std::string node, port_name;
};

TEST_F(PtyTest, OpenSetsARaw115200EightN1LineWithoutFlowControl) {
  COS_Adapt_SerialPort port;
  std::int32_t h = 0;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  EXPECT_NE(h, -1);
  int fd = open(node.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) GTEST_SKIP() << "exclusive mode keeps a second opener out";
  struct termios t {};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(PtyTest, WritesAndReadsBytesUnchanged) {
  COS_Adapt_SerialPort port;
  std::int32_t h = -1, n = 0;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  char buf[64];
  EXPECT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
  EXPECT_EQ(n, 0);  // nothing waiting: no read at all

  const std::string cmd = std::string("AT+CGDCONT?\r\n\0\x7f\xff", 16);
  ASSERT_EQ(port.WritePort(h, cmd.data(), static_cast<std::int32_t>(cmd.size()), &n), PORT_OK);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(MasterRead(cmd.size()), cmd);

  MasterWrite("\r\nOK\r\n");
  std::string got;
  const auto deadline = platform::MonotonicMs() + 2000;
  while (got.size() < 6 && platform::MonotonicMs() < deadline) {
    ASSERT_EQ(port.ReadPort(h, buf, 4, &n), PORT_OK);
    ASSERT_LE(n, 4);
    got.append(buf, n);
    if (n == 0) platform::SleepMs(5);
  }
  EXPECT_EQ(got, "\r\nOK\r\n");
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(PtyTest, ReaderThreadHandsOnChunksInRegistrationOrder) {
  COS_Adapt_SerialPort port;
  ASSERT_EQ(port.RegisterReceiveCallback(&First), PORT_OK);
  ASSERT_EQ(port.RegisterReceiveCallback(&Second), PORT_OK);
  ASSERT_EQ(port.RegisterReceiveCallback(&First), PORT_OK);  // already there: no change
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 26);
  MasterWrite(big);
  const auto deadline = platform::MonotonicMs() + 5000;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(received.mutex);
      if (received.bytes.size() >= big.size()) break;
    }
    ASSERT_LT(platform::MonotonicMs(), deadline) << "reader delivered too little";
    platform::SleepMs(5);
  }
  EXPECT_EQ(port.UnregisterReceiveCallback(&Second), PORT_OK);
  EXPECT_EQ(port.UnregisterReceiveCallback(nullptr), PORT_BAD_ARGUMENT);
  std::lock_guard<std::mutex> lock(received.mutex);
  EXPECT_EQ(received.bytes, big);
  EXPECT_TRUE(received.terminated);
  EXPECT_LE(received.largest, 4096);
  EXPECT_GE(received.chunks, 3);
  ASSERT_EQ(received.order.size() % 2, 0u);
  for (std::size_t i = 0; i < received.order.size(); i += 2) {
    EXPECT_EQ(received.order[i], "first");
    EXPECT_EQ(received.order[i + 1], "second");
  }
}

TEST_F(PtyTest, PortHeldElsewhereIsNotOpened) {
  int other = open(node.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  COS_Adapt_SerialPort port;
  std::int32_t h = 123;
  EXPECT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_NOT_OPENED);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(port.ProbePort(port_name.c_str()), 1);
  close(other);
  EXPECT_EQ(port.ProbePort(port_name.c_str()), 0);
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  // Our own open port is held against everyone else, this process's other openers too.
  EXPECT_EQ(port.ProbePort(port_name.c_str()), 1);
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
  EXPECT_EQ(port.ProbePort(port_name.c_str()), 0);
}

TEST_F(PtyTest, ArgumentsAndHandles) {
  COS_Adapt_SerialPort port;
  std::int32_t h = 7, n = 5;
  char buf[8];
  EXPECT_EQ(port.ClosePort(-1), PORT_OK);
  EXPECT_EQ(port.OpenPort(nullptr, &h), PORT_NULL_POINTER);
  EXPECT_EQ(port.OpenPort("COM1", nullptr), PORT_NULL_POINTER);
  EXPECT_EQ(port.OpenPort("Card (COM77)", &h), PORT_NOT_OPENED);      // no such node
  EXPECT_EQ(port.OpenPort("Card without number", &h), PORT_NOT_OPENED);  // empty path
  EXPECT_EQ(h, -1);
  EXPECT_EQ(port.ReadPort(-1, buf, sizeof buf, &n), PORT_READ_FAILED);
  EXPECT_EQ(port.WritePort(-1, "x", 1, &n), PORT_WRITE_FAILED);
  EXPECT_EQ(port.ReadPort(-1, nullptr, 1, &n), PORT_NULL_POINTER);
  EXPECT_EQ(port.WritePort(-1, "x", 1, nullptr), PORT_NULL_POINTER);
  EXPECT_EQ(port.ProbePort(""), 3);
  EXPECT_EQ(port.ProbePort(nullptr), 3);
  EXPECT_EQ(port.ProbePort("Card (COM77)"), 3);
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  EXPECT_EQ(port.ReadPort(h, buf, -1, &n), PORT_BAD_ARGUMENT);
  EXPECT_EQ(port.WritePort(h, "x", -5, &n), PORT_BAD_ARGUMENT);
  EXPECT_EQ(port.ClosePort(h + 1), PORT_CLOSE_FAILED);  // not our handle
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
  EXPECT_EQ(port.ClosePort(h), PORT_CLOSE_FAILED);  // already closed
  EXPECT_EQ(port.WritePort(h, "x", 1, &n), PORT_WRITE_FAILED);
  EXPECT_EQ(n, -1);
}

TEST_F(PtyTest, WriteThatCannotCompleteTimesOut) {
  platform::ScopedTimeScale fast(0.002);  // the 30000 ms write wait becomes 60 ms
  COS_Adapt_SerialPort port;
  std::int32_t h = -1, n = 0;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  // Nobody reads the other side: the pty's buffer fills and the write stalls.
  std::string flood(1 << 20, 'x');
  const auto start = platform::MonotonicMs();
  EXPECT_EQ(port.WritePort(h, flood.data(), static_cast<std::int32_t>(flood.size()), &n), PORT_WRITE_FAILED);
  EXPECT_EQ(n, -1);
  EXPECT_LT(platform::MonotonicMs() - start, 5000);
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(PtyTest, PortThatVanishesMidExchange) {
  COS_Adapt_SerialPort port;
  ASSERT_EQ(port.RegisterReceiveCallback(&First), PORT_OK);
  std::int32_t h = -1, n = 0;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  ASSERT_EQ(port.WritePort(h, "AT\r", 3, &n), PORT_OK);
  MasterRead(3);
  close(master);  // the card drops off
  master = -1;
  platform::SleepMs(50);
  char buf[16];
  EXPECT_EQ(port.WritePort(h, "AT\r", 3, &n), PORT_WRITE_FAILED);
  EXPECT_EQ(n, -1);
  std::int32_t r = port.ReadPort(h, buf, sizeof buf, &n);
  EXPECT_TRUE((r == PORT_OK && n == 0) || (r == PORT_READ_FAILED && n == -1)) << r << " " << n;
  EXPECT_EQ(port.ClosePort(h), PORT_OK);

  // The card comes back under another node; the same reader serves it.
  OpenPair();
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  MasterWrite("\r\nOK\r\n");
  EXPECT_TRUE(ReceivedWithin("\r\nOK\r\n", 3000));
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

// The termios port, counting the reads made on it.
class CountingPort : public platform::ICommPort {
 public:
  CountingPort(std::shared_ptr<platform::ICommPort> port, std::atomic<int>& reads)
      : m_port(std::move(port)), m_reads(reads) {}
  bool SetupQueues(std::uint32_t in, std::uint32_t out) override { return m_port->SetupQueues(in, out); }
  bool GetTimeouts(platform::CommTimeouts& t) override { return m_port->GetTimeouts(t); }
  bool SetTimeouts(const platform::CommTimeouts& t) override { return m_port->SetTimeouts(t); }
  bool SetMask(std::uint32_t mask) override { return m_port->SetMask(mask); }
  bool GetMask(std::uint32_t& mask) override { return m_port->GetMask(mask); }
  bool Purge(std::uint32_t flags) override { return m_port->Purge(flags); }
  bool GetState(platform::CommState& s) override { return m_port->GetState(s); }
  bool SetState(const platform::CommState& s) override { return m_port->SetState(s); }
  bool ClearError(std::uint32_t& errors, std::uint32_t& in_queue) override {
    return m_port->ClearError(errors, in_queue);
  }
  platform::CommIo Read(char* buffer, std::size_t size, std::int64_t timeout_ms, std::size_t& done) override {
    ++m_reads;
    return m_port->Read(buffer, size, timeout_ms, done);
  }
  platform::CommIo Write(const char* bytes, std::size_t size, std::int64_t timeout_ms, std::size_t& done) override {
    return m_port->Write(bytes, size, timeout_ms, done);
  }
  platform::CommWait WaitCommEvent(const platform::PollEvent& stop, std::uint32_t& events) override {
    return m_port->WaitCommEvent(stop, events);
  }
  bool Close() override { return m_port->Close(); }

 private:
  std::shared_ptr<platform::ICommPort> m_port;
  std::atomic<int>& m_reads;
};

class CountingPorts : public platform::ICommPorts {
 public:
  std::shared_ptr<platform::ICommPort> Open(const std::string& node) override {
    auto port = platform::LinuxCommPorts().Open(node);
    return port ? std::make_shared<CountingPort>(port, reads) : nullptr;
  }
  std::atomic<int> reads{0};
};

TEST_F(PtyTest, AHangUpIsThePortGoneUntilItIsReplaced) {
  CountingPorts ports;
  platform::CommPorts::Scope ports_scope(ports);
  COS_Adapt_SerialPort port;
  ASSERT_EQ(port.RegisterReceiveCallback(&First), PORT_OK);
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  close(master);  // the card is unplugged: the tty hangs up
  master = -1;
  platform::SleepMs(100);
  const int before = ports.reads.load();
  platform::SleepMs(500);
  EXPECT_LE(ports.reads.load() - before, 1) << "the reader keeps reading a hung-up port";

  // Closed and opened again on the card's next node: the same reader serves it.
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
  OpenPair();
  ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  MasterWrite("\r\nOK\r\n");
  EXPECT_TRUE(ReceivedWithin("\r\nOK\r\n", 3000));
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(PtyTest, DestroyingAnOpenPortWithAReaderEndsCleanly) {
  for (int i = 0; i < 3; ++i) {
    COS_Adapt_SerialPort port;
    EXPECT_EQ(COS_Adapt_SerialPort::Current(), &port);
    ASSERT_EQ(port.RegisterReceiveCallback(&First), PORT_OK);
    std::int32_t h = -1;
    ASSERT_EQ(port.OpenPort(port_name.c_str(), &h), PORT_OK);
  }
  EXPECT_EQ(COS_Adapt_SerialPort::Current(), nullptr);
}

}  // namespace
