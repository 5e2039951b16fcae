#pragma once
// A serial communications port: the operations the port layer performs on an open COM
// port, each with its own failure point. The Linux implementation drives a tty through
// termios; a test installs a scripted port provider with platform::CommPorts::Scope.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Overridable.h"
#include "platform/PortHolders.h"
#include "platform/PollEvent.h"

namespace platform {

struct CommTimeouts {
  std::uint32_t read_interval = 0;
  std::uint32_t read_total_multiplier = 0;
  std::uint32_t read_total_constant = 0;
  std::uint32_t write_total_multiplier = 0;
  std::uint32_t write_total_constant = 0;
};
inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

struct CommState {
  std::uint32_t baud_rate = 0;
  std::uint8_t byte_size = 8;
  std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even
  std::uint8_t stop_bits = 0;  // 0 one, 2 two
  bool out_cts_flow = false;
  bool out_dsr_flow = false;
  bool dsr_sensitivity = false;
  bool out_x = false;
  bool in_x = false;
};

// Comm events.
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvTxEmpty = 0x0004;
// Purge flags.
inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;

enum class CommIo { Ok, Timeout, Failed };
enum class CommWait { Event, Stopped, Failed };

class ICommPort {
 public:
  virtual ~ICommPort() = default;
  virtual bool SetupQueues(std::uint32_t in_bytes, std::uint32_t out_bytes) = 0;
  virtual bool GetTimeouts(CommTimeouts& timeouts) = 0;
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
  virtual bool SetMask(std::uint32_t mask) = 0;
  virtual bool GetMask(std::uint32_t& mask) = 0;
  virtual bool Purge(std::uint32_t flags) = 0;
  virtual bool GetState(CommState& state) = 0;
  virtual bool SetState(const CommState& state) = 0;
  // Reports line errors (0: none) and the bytes waiting in the input queue; false when
  // the port cannot be asked (it went away).
  virtual bool ClearError(std::uint32_t& errors, std::uint32_t& in_queue) = 0;
  // Reads what is waiting, at most size bytes, waiting at most timeout_ms for the first
  // byte. Ok with done == 0 when nothing came; Failed once the line has hung up.
  virtual CommIo Read(char* buffer, std::size_t size, std::int64_t timeout_ms,
                      std::size_t& done) = 0;
  // Writes all bytes, waiting at most timeout_ms in all; done counts what went out.
  virtual CommIo Write(const char* bytes, std::size_t size, std::int64_t timeout_ms,
                       std::size_t& done) = 0;
  // Waits for an event of the comm mask or the stop event, no time limit. Failed when
  // the port went away or is being closed.
  virtual CommWait WaitCommEvent(const PollEvent& stop, std::uint32_t& events) = 0;
  // Ends every wait on the port and releases it; false when releasing failed. Every
  // later operation fails.
  virtual bool Close() = 0;
};

class ICommPorts {
 public:
  virtual ~ICommPorts() = default;
  // Opens the node for reading and writing, exclusively; nullptr when it cannot be opened
  // or another holder has it.
  virtual std::shared_ptr<ICommPort> Open(const std::string& node) = 0;
};

using CommPorts = Overridable<ICommPorts>;

// Why the last Open of the termios implementation on this thread failed, as one line
// without a line end (the holder of the port, the group that may open it, ...); empty
// after a successful Open. The command line prints it; the dialog can show it.
const std::string& LastPortOpenProblem();

// The same failure as facts, for a text in another language: what kept the port, on whom
// it depends.
struct PortOpenRefusal {
  enum class Kind { None, Permission, Held, Locked, Other } kind = Kind::None;
  std::string node;
  std::string group;                // Permission: the group that may open it, or empty
  std::vector<PortHolder> holders;  // Held: the processes that have it open
};
const PortOpenRefusal& LastPortOpenRefusal();

// The termios implementation.
class LinuxCommPorts : public ICommPorts {
 public:
  std::shared_ptr<ICommPort> Open(const std::string& node) override;
};

}  // namespace platform
