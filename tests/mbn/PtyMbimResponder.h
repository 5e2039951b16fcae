#pragma once
// A tiny MBIM function on a pty master, for tests of the libmbim implementation: libmbim
// opens the slave path as if it were /dev/cdc-wdm0. It answers OPEN, CLOSE, the subscribe
// list and DEVICE_SERVICES by itself, hands every other COMMAND to a script, and can send
// indications or hang up.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mbntest {

using Bytes = std::vector<std::uint8_t>;
using Uuid16 = std::array<std::uint8_t, 16>;

inline constexpr Uuid16 kVendor = {0x3C, 0x83, 0xA6, 0xED, 0x80, 0x1E, 0x43, 0x40,
                                   0x98, 0xF0, 0xF8, 0xDC, 0x33, 0xBA, 0xA7, 0xCC};
inline constexpr Uuid16 kBasicConnect = {0xA2, 0x89, 0xCC, 0x33, 0xBC, 0xBB, 0x8B, 0x4F,
                                         0xB6, 0xB0, 0x13, 0x3E, 0xC2, 0xAA, 0xE6, 0xDF};
inline constexpr Uuid16 kDss = {0xC0, 0x8A, 0x26, 0xDD, 0x77, 0x18, 0x43, 0x82,
                                0x84, 0x82, 0x6E, 0x0D, 0x58, 0x3C, 0x4D, 0x0E};

struct Command {
  std::uint32_t transaction_id = 0;
  Uuid16 service{};
  std::uint32_t cid = 0;
  std::uint32_t command_type = 0;  // 0 query, 1 set
  Bytes data;
};

struct Answer {
  bool send = true;  // false: stay silent
  std::uint32_t status = 0;
  Bytes data;
};

// Little-endian 32-bit value.
void PutU32(Bytes& b, std::uint32_t v);
std::uint32_t GetU32(const Bytes& b, std::size_t at);

class PtyMbimResponder {
 public:
  PtyMbimResponder();
  ~PtyMbimResponder();

  const std::string& Path() const { return m_path; }
  // The script for commands it does not answer itself (default: status 0, no data).
  void OnCommand(std::function<Answer(const Command&)> script);
  void SendIndication(const Uuid16& service, std::uint32_t cid, const Bytes& data);
  // Closes the master: the slave hangs up.
  void Hangup();

  // Every command received (the automatic ones included), and the OPEN/CLOSE counts.
  std::vector<Command> Commands();
  int Opens();
  int Closes();
  // Wait until that many commands (or CLOSEs) have arrived, at most `ms`.
  bool WaitForCommands(std::size_t count, int ms);
  bool WaitForCloses(int count, int ms);

 private:
  void Run();
  void Handle(const Bytes& message);
  void Write(const Bytes& message);

  int m_master = -1;
  int m_slave = -1;
  int m_stop[2] = {-1, -1};
  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::function<Answer(const Command&)> m_script;
  std::vector<Command> m_commands;
  int m_opens = 0, m_closes = 0;
  std::thread m_thread;
};

}  // namespace mbntest
