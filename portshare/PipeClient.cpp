/*
 * Keeps the client end of one message pipe that can be replaced while other threads use it.
 * ConnectServer installs a pipe, SendData and GetData work on it, and Close removes it. Each
 * operation takes its own shared reference under m_lock and does its blocking work outside the
 * lock, so a pipe stays alive until its last user lets go. Failed transfers clear the connected
 * flag, which shows that a new ConnectServer is needed.
 */
#include "portshare/PipeClient.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Timing.h"
#include "portshare/PortShareLog.h"

namespace {

void LogFailure() { PortShareLog("ConnectServer failed, Could not open pipe"); }

// The bytes of a message as a log line shows them.
std::string Shown(const char* data, int length) {
  // Reserves four output characters per byte plus the terminator, so 5 bytes get 21; a negative
  // length counts as 0.
  std::vector<char> out(static_cast<size_t>(length > 0 ? length : 0) * 4 + 1);
  RenderLogText(data, length > 0 ? static_cast<size_t>(length) : 0, out.data(), out.size());
  return out.data();
}

}  // namespace

CPipeClient::~CPipeClient() { Close(); }

std::shared_ptr<platform::CMessagePipe> CPipeClient::Pipe() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hPipe;
}

bool CPipeClient::ConnectServer(const char* serverName, const std::function<bool()>& cancelled) {
  if (!serverName) {
    LogFailure();
    return false;
  }
  std::string error;
  auto dir = platform::RuntimeDirectory(&error);
  auto path = dir ? platform::PipeSocketPath(*dir, std::string(kPortSharePipePrefix) + serverName) : std::nullopt;
  if (!path) {
    LogFailure();
    return false;
  }
  std::shared_ptr<platform::CMessagePipe> pipe;
  bool ok = false;
  // Only a busy server earns another attempt, so the waits add up to at most two times 2000 ms
  // before scaling.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The first attempt does not wait; a busy server is then waited for up to 2000 ms
    // per attempt, the wait and the next attempt being one step.
    auto status = platform::CMessagePipe::Connect(*path, attempt == 0 ? 0 : platform::ScaledMs(2000), cancelled, pipe);
    if (status == platform::CMessagePipe::ConnectStatus::Ok) {
      ok = true;
      break;
    }
    if (status == platform::CMessagePipe::ConnectStatus::Untrusted) {
      PortShareLog("ConnectServer failed, the pipe server is not trusted");
      break;
    }
    if (status != platform::CMessagePipe::ConnectStatus::Busy) break;
    if (cancelled && cancelled()) break;
  }
  if (!ok) {
    LogFailure();
    return false;
  }
  std::shared_ptr<platform::CMessagePipe> old;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    old = std::move(m_hPipe);
    m_hPipe = std::move(pipe);
    m_bConnected = true;
  }
  // Done after the swap and outside the lock: a reader still blocked on the old pipe is woken, and
  // its next GetData picks up the new one.
  if (old) {
    old->Shutdown();
    old->Wake();
  }
  return true;
}

int CPipeClient::SendData(const char* data, int length) {
  auto pipe = Pipe();
  if (!pipe) {
    PortShareLog("SendData failed, data = %s, len = %d, err = %d(m_hPipe == INVALID_HANDLE_VALUE)",
                 Shown(data, length).c_str(), length, 0);
    m_bConnected = false;
    return -1;
  }
  long n = (data && length > 0) ? pipe->Write(data, static_cast<size_t>(length)) : -1;
  if (n < 0) {
    // errno is read before the logging below can change it.
    int err = (data && length > 0) ? errno : EINVAL;
    PortShareLog("SendData failed, data = %s, len = %d, err = %d", Shown(data, length).c_str(), length, err);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Another thread may have reconnected during the write; the comparison keeps a failure on
      // the old pipe from dropping the new one.
      if (m_hPipe == pipe) {
        m_hPipe.reset();
        m_bConnected = false;
      }
    }
    pipe->Shutdown();
    pipe->Wake();
    return -1;
  }
  PortShareLog("SendData data = %s, len = %d, sended = %d", Shown(data, length).c_str(), length, static_cast<int>(n));
  return static_cast<int>(n);
}

// A null result means that no message was delivered, not necessarily that the connection is lost;
// IsConnected tells the two apart.
std::unique_ptr<S_READ_DATA> CPipeClient::GetData() {
  if (!m_bConnected) return nullptr;
  auto pipe = Pipe();
  if (!pipe) return nullptr;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMessageBufferSize]());
  if (!buffer) return nullptr;
  size_t n = 0;
  auto status = pipe->Read(buffer.get(), kMessageBufferSize, &n);
  // A wake is not an error, so the connected flag is left alone.
  if (status == platform::CMessagePipe::ReadStatus::Woken) return nullptr;
  // An empty message is treated like a broken connection. The flag is cleared only if this pipe is
  // still the current one.
  if (status != platform::CMessagePipe::ReadStatus::Message || n == 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_hPipe == pipe) m_bConnected = false;
    return nullptr;
  }
  auto item = std::unique_ptr<S_READ_DATA>(new (std::nothrow) S_READ_DATA);
  if (!item) return nullptr;
  // The item gets exactly n bytes without a terminating NUL, so its users must go by lSize.
  item->pData.reset(new (std::nothrow) char[n]);
  if (!item->pData) return nullptr;
  std::memcpy(item->pData.get(), buffer.get(), n);
  item->lSize = static_cast<std::int32_t>(n);
  PortShareLog("GetData,data: %s, len = %d ", Shown(item->pData.get(), item->lSize).c_str(), item->lSize);
  return item;
}

void CPipeClient::WakeReader() {
  if (auto pipe = Pipe()) pipe->Wake();
}

void CPipeClient::Close() {
  std::shared_ptr<platform::CMessagePipe> old;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Moving from the shared_ptr leaves m_hPipe null, so a second Close finds nothing to do.
    old = std::move(m_hPipe);
    m_bConnected = false;
  }
  if (old) {
    old->Shutdown();
    old->Wake();
  }
}
