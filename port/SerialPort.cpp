#include "port/SerialPort.h"

#include <cerrno>
#include <cstring>

#include "platform/ShownText.h"
#include "platform/Timing.h"

namespace {
std::atomic<COS_Adapt_SerialPort*> g_pSerialPort{nullptr};
}  // namespace

COS_Adapt_SerialPort* COS_Adapt_SerialPort::Current() { return g_pSerialPort.load(); }

COS_Adapt_SerialPort::COS_Adapt_SerialPort() {
  g_pSerialPort.store(this);
  m_Enumerator.StartMonitor();
}

COS_Adapt_SerialPort::~COS_Adapt_SerialPort() {
  COS_Adapt_SerialPort* self = this;
  g_pSerialPort.compare_exchange_strong(self, nullptr);
  m_StopEvent.Set();
  if (m_ReaderThread.joinable()) m_ReaderThread.join();
  std::shared_ptr<platform::ICommPort> port;
  {
    std::lock_guard<std::mutex> lock(m_lock_Port);
    port = std::move(m_hPort);
    m_nHandle = -1;
  }
  if (port) port->Close();
}

std::optional<std::string> COS_Adapt_SerialPort::NodeForName(const char* name) {
  char path[kPortPathSize] = {};
  if (m_Enumerator.ResolvePortPath(name, path) != PORT_OK) return std::nullopt;
  return COS_Adapt_PortEnumerator::NodeForPath(path);
}

std::int32_t COS_Adapt_SerialPort::OpenPort(const char* name, std::int32_t* handle) {
  std::string problem;
  const std::int32_t result = Open(name, handle, problem);
  std::lock_guard<std::mutex> lock(m_lock_Port);
  m_openProblem = result == PORT_OK ? std::string() : std::move(problem);
  return result;
}

std::string COS_Adapt_SerialPort::OpenProblem() const {
  std::lock_guard<std::mutex> lock(m_lock_Port);
  return m_openProblem;
}

std::int32_t COS_Adapt_SerialPort::Open(const char* name, std::int32_t* handle, std::string& problem) {
  if (!name || !handle) return PORT_NULL_POINTER;
  *handle = -1;
  auto node = NodeForName(name);
  if (!node) {
    problem = "no serial port answers to the name " + platform::ShownQuoted(name);
    return PORT_NOT_OPENED;
  }
  std::shared_ptr<platform::ICommPort> port = platform::CommPorts::Get().Open(*node);
  if (!port) {
    // Who holds it, which group may open it: the port layer's own words.
    problem = platform::LastPortOpenProblem();
    if (problem.empty()) problem = "cannot open " + *node;
    return PORT_NOT_OPENED;
  }

  // The step the terminal refused, and the system's word for it where it gave one.
  auto fail = [&](std::int32_t code, const char* step) {
    const int error = errno;
    problem = "cannot set up the serial port " + *node + ": " + step;
    if (error != 0) problem += std::string(": ") + std::strerror(error);
    port->Close();
    return code;
  };
  errno = 0;
  if (!port->SetupQueues(4096, 4096)) return fail(PORT_SETUPCOMM_FAILED, "its queues were refused");
  platform::CommTimeouts timeouts;
  if (!port->GetTimeouts(timeouts)) return fail(PORT_GETCOMMTIMEOUTS_FAILED, "its time-outs cannot be read");
  timeouts.read_interval = platform::kMaxDword;
  timeouts.read_total_multiplier = 0;
  timeouts.read_total_constant = 0;
  timeouts.write_total_multiplier = 10;
  timeouts.write_total_constant = 1000;
  if (!port->SetTimeouts(timeouts)) return fail(PORT_SETCOMMTIMEOUTS_FAILED, "its time-outs were refused");
  if (!port->SetMask(platform::kEvRxChar)) return fail(PORT_SETCOMMMASK_FAILED, "its events were refused");
  if (!port->Purge(platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear |
                   platform::kPurgeRxClear))
    return fail(PORT_PURGE_FAILED, "its queues cannot be emptied");
  platform::CommState state;
  if (!port->GetState(state)) return fail(PORT_GETCOMMSTATE_FAILED, "its line settings cannot be read");
  state.baud_rate = 115200;
  state.byte_size = 8;
  state.parity = 0;
  state.stop_bits = 0;
  state.out_cts_flow = false;
  state.out_dsr_flow = false;
  state.dsr_sensitivity = false;
  state.out_x = false;
  state.in_x = false;
  if (!port->SetState(state))
    return fail(PORT_SETCOMMSTATE_FAILED, "its line settings (115200 baud, 8 data bits, no parity) were refused");

  std::shared_ptr<platform::ICommPort> previous;
  {
    std::lock_guard<std::mutex> lock(m_lock_Port);
    previous = std::move(m_hPort);
    m_hPort = port;
    m_nHandle = m_nNextHandle;
    m_nNextHandle = m_nNextHandle >= 0x7FFFFFFE ? 1 : m_nNextHandle + 1;
    *handle = m_nHandle;
  }
  // A second open without a close would otherwise leak the first port (and keep it
  // locked against everyone).
  if (previous) previous->Close();
  return PORT_OK;
}

std::int32_t COS_Adapt_SerialPort::OpenPortAlt(const char* name, std::int32_t* handle) {
  return OpenPort(name, handle);
}

std::shared_ptr<platform::ICommPort> COS_Adapt_SerialPort::PortFor(std::int32_t handle) {
  std::lock_guard<std::mutex> lock(m_lock_Port);
  if (handle == -1 || handle != m_nHandle) return nullptr;
  return m_hPort;
}

std::int32_t COS_Adapt_SerialPort::ClosePort(std::int32_t handle) {
  if (handle == -1) return PORT_OK;
  std::shared_ptr<platform::ICommPort> port;
  {
    std::lock_guard<std::mutex> lock(m_lock_Port);
    if (handle != m_nHandle || !m_hPort) return PORT_CLOSE_FAILED;
    port = std::move(m_hPort);
    m_nHandle = -1;
  }
  port->Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear);
  return port->Close() ? PORT_OK : PORT_CLOSE_FAILED;
}

std::int32_t COS_Adapt_SerialPort::ReadPort(std::int32_t handle, char* buffer, std::int32_t size,
                                            std::int32_t* count) {
  if (!buffer || !count) return PORT_NULL_POINTER;
  if (handle == -1) return PORT_READ_FAILED;
  if (size < 0) {
    *count = -1;
    return PORT_BAD_ARGUMENT;
  }
  auto port = PortFor(handle);
  if (!port) {
    *count = -1;
    return PORT_READ_FAILED;
  }
  std::uint32_t errors = 0, waiting = 0;
  if (!port->ClearError(errors, waiting)) {
    waiting = 0;
  } else if (errors) {
    port->Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear);
    waiting = 0;
  }
  if (waiting == 0 || size == 0) {
    *count = 0;
    return PORT_OK;
  }
  std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size), waiting);
  std::size_t done = 0;
  if (port->Read(buffer, want, platform::ScaledMs(2000), done) != platform::CommIo::Ok) {
    *count = -1;
    return PORT_READ_FAILED;
  }
  *count = static_cast<std::int32_t>(done);
  return PORT_OK;
}

std::int32_t COS_Adapt_SerialPort::WritePort(std::int32_t handle, const char* bytes, std::int32_t length,
                                             std::int32_t* count) {
  if (!bytes || !count) return PORT_NULL_POINTER;
  if (handle == -1) return PORT_WRITE_FAILED;
  if (length < 0) {
    *count = -1;
    return PORT_BAD_ARGUMENT;
  }
  auto port = PortFor(handle);
  if (!port) {
    *count = -1;
    return PORT_WRITE_FAILED;
  }
  std::uint32_t errors = 0, waiting = 0;
  if (port->ClearError(errors, waiting) && errors)
    port->Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear);
  std::size_t done = 0;
  if (port->Write(bytes, static_cast<std::size_t>(length), platform::ScaledMs(30000), done) !=
      platform::CommIo::Ok) {
    *count = -1;
    return PORT_WRITE_FAILED;
  }
  *count = static_cast<std::int32_t>(done);
  return done < static_cast<std::size_t>(length) ? PORT_WRITE_INCOMPLETE : PORT_OK;
}

std::int32_t COS_Adapt_SerialPort::ProbePort(const char* name) {
  if (!name || !*name) return PROBE_BAD_NAME;
  auto node = NodeForName(name);
  if (!node) return PROBE_BAD_NAME;
  auto port = platform::CommPorts::Get().Open(*node);
  if (!port) return PROBE_CANNOT_OPEN;
  port->Close();
  return PROBE_FREE;
}

std::int32_t COS_Adapt_SerialPort::EnumDevices(std::int32_t kind, PortDeviceList* list) {
  switch (kind) {
    case 0: return m_Enumerator.EnumClass(list, kGuidPorts);
    case 1: return m_Enumerator.EnumClass(list, kGuidModems);
    case 2:
    case 4: return m_Enumerator.EnumClass(list, kGuidNetworkAdapters);
    case 5: return m_Enumerator.EnumAll(list);
    default: return PORT_BAD_ARGUMENT;
  }
}

std::int32_t COS_Adapt_SerialPort::RegisterDeviceCallback(DeviceCallback cb) {
  return m_Enumerator.RegisterDeviceCallback(cb);
}

std::int32_t COS_Adapt_SerialPort::UnregisterDeviceCallback(DeviceCallback cb) {
  return m_Enumerator.UnregisterDeviceCallback(cb);
}

std::int32_t COS_Adapt_SerialPort::RegisterReceiveCallback(ReceiveCallback cb) {
  if (!cb) return PORT_BAD_ARGUMENT;
  if (!m_ReceiveCallbacks.Add(cb)) return PORT_OK;
  std::lock_guard<std::mutex> lock(m_lock_Reader);
  if (!m_ReaderThread.joinable()) {
    try {
      m_ReaderThread = std::thread([this] { ReaderThread(); });
    } catch (...) {
      // The callback stays registered; the next registration tries the thread again.
    }
  }
  return PORT_OK;
}

std::int32_t COS_Adapt_SerialPort::UnregisterReceiveCallback(ReceiveCallback cb) {
  if (!cb) return PORT_BAD_ARGUMENT;
  m_ReceiveCallbacks.Remove(cb);
  return PORT_OK;
}

std::int32_t COS_Adapt_SerialPort::DrainInput(std::int32_t handle) {
  auto port = PortFor(handle);
  if (!port) return PORT_NOT_OPENED;
  // Taken after the reader's read has been handed on, or before its next one: nothing read
  // before the purge is delivered after it.
  std::lock_guard<std::mutex> lock(m_lock_Delivery);
  return port->Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear) ? PORT_OK : PORT_PURGE_FAILED;
}

void COS_Adapt_SerialPort::ReportHangUp(const std::shared_ptr<platform::ICommPort>& port) {
  {
    std::lock_guard<std::mutex> lock(m_lock_Port);
    if (m_hPort != port) return;
  }
  m_ReceiveCallbacks.Deliver(nullptr, kReceiveHungUp);
}

void COS_Adapt_SerialPort::ReaderThread() {
  // A port whose wait or read failed (it went away, or hung up when the card was
  // unplugged) is not read again; the thread idles until that port is closed or another
  // one is opened, so a card that comes back is read again without a new thread.
  std::shared_ptr<platform::ICommPort> failed;
  char buffer[kChunk + 1];
  while (!m_StopEvent.IsSet()) {
    std::shared_ptr<platform::ICommPort> port;
    {
      std::lock_guard<std::mutex> lock(m_lock_Port);
      port = m_hPort;
    }
    if (!port || port == failed) {
      if (!port) failed.reset();
      if (m_StopEvent.Wait(100)) return;
      continue;
    }
    std::uint32_t events = 0;
    switch (port->WaitCommEvent(m_StopEvent, events)) {
      case platform::CommWait::Stopped:
        return;
      case platform::CommWait::Failed:
        failed = port;
        ReportHangUp(port);
        continue;
      case platform::CommWait::Event:
        break;
    }
    std::uint32_t mask = 0;
    if (port->GetMask(mask) && mask == platform::kEvTxEmpty) continue;
    std::memset(buffer, 0, sizeof buffer);
    std::size_t done = 0;
    platform::CommIo io;
    {
      std::lock_guard<std::mutex> delivery(m_lock_Delivery);
      io = port->Read(buffer, kChunk, 0, done);
      if (io != platform::CommIo::Failed && done > 0)
        m_ReceiveCallbacks.Deliver(buffer, static_cast<std::int32_t>(done));
    }
    if (io == platform::CommIo::Failed) {
      // EIO, ENXIO or a hang-up: the card left.
      failed = port;
      ReportHangUp(port);
      continue;
    }
    if (done == 0) {
      // Readable but nothing to read: do not spin on it.
      if (m_StopEvent.Wait(10)) return;
    }
  }
}
