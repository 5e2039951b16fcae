/*
 * Opens a terminal path as a raw serial line, writes to it on the caller's thread and reads it on
 * one background thread that feeds the registered callbacks. The descriptor and the open, closing
 * and stop states are shared under m_mutex, the callback list under a lock of its own. A pipe
 * wakes the reader out of poll, which a condition variable could not do. Closing and destruction
 * both wait for the reader before they give up the descriptor.
 */
#include "PtySerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

PtySerialPort::PtySerialPort(std::string path) : m_path(std::move(path)) {
  (void)!pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
}

// The flag and the notification reach a parked reader, the pipe byte one that sits in poll. The
// descriptors are closed after the join, as the reader uses them until then.
PtySerialPort::~PtySerialPort() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  (void)!write(m_wake[1], "q", 1);
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) close(m_fd);
  close(m_wake[0]);
  close(m_wake[1]);
}

int PtySerialPort::OpenCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opens;
}

std::int32_t PtySerialPort::OpenPort(const char* name, std::int32_t* handle) {
  if (!name || !handle) return PORT_NULL_POINTER;
  *handle = -1;
  int fd = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PORT_NOT_OPENED;
  // The lock makes a second open of the same path fail while this one is held, even from within
  // the same process. Closing the descriptor releases it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return PORT_NOT_OPENED;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    ++m_opens;
  }
  m_cv.notify_all();
  *handle = fd;
  return PORT_OK;
}

std::int32_t PtySerialPort::ClosePort(std::int32_t handle) {
  if (handle == -1) return PORT_OK;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (handle != m_fd) return PORT_CLOSE_FAILED;
  // Keeps the reader from picking the descriptor up again once the pipe byte has sent it back to
  // the top of its loop.
  m_closing = true;
  (void)!write(m_wake[1], "c", 1);
  // The reader must be off the descriptor before it is closed and its number reused.
  m_cv.wait(lock, [&] { return m_parked || !m_reader.joinable(); });
  close(m_fd);
  m_fd = -1;
  m_closing = false;
  return PORT_OK;
}

std::int32_t PtySerialPort::WritePort(std::int32_t handle, const char* bytes, std::int32_t length,
                                      std::int32_t* count) {
  if (!bytes || !count) return PORT_NULL_POINTER;
  if (handle == -1) return PORT_WRITE_FAILED;
  std::int32_t done = 0;
  while (done < length) {
    ssize_t n = write(handle, bytes + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{handle, POLLOUT, 0};
      // The descriptor does not block, so a full line shows as EAGAIN. After a second without room
      // the loop gives up, and the caller gets the partial count with PORT_WRITE_INCOMPLETE.
      if (poll(&p, 1, 1000) <= 0) break;
      continue;
    }
    if (n <= 0) {
      *count = -1;
      return PORT_WRITE_FAILED;
    }
    done += static_cast<std::int32_t>(n);
  }
  *count = done;
  return done < length ? PORT_WRITE_INCOMPLETE : PORT_OK;
}

std::int32_t PtySerialPort::RegisterReceiveCallback(ReceiveCallback cb) {
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  if (std::find(m_callbacks.begin(), m_callbacks.end(), cb) != m_callbacks.end()) return PORT_OK;
  m_callbacks.push_back(cb);
  if (!m_reader.joinable()) m_reader = std::thread([this] { Run(); });
  return PORT_OK;
}

// The reader holds this lock while it runs callbacks, so when another thread returns from here the
// callback is no longer running.
std::int32_t PtySerialPort::UnregisterReceiveCallback(ReceiveCallback cb) {
  if (!cb) return PORT_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  auto it = std::find(m_callbacks.begin(), m_callbacks.end(), cb);
  if (it != m_callbacks.end()) m_callbacks.erase(it);
  return PORT_OK;
}

void PtySerialPort::Run() {
  char buffer[4096 + 1];
  while (true) {
    int fd;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // A loop, because a wake-up may be meant for the closing thread or come without cause.
      while (!m_stop && (m_fd < 0 || m_closing)) {
        m_parked = true;
        m_cv.notify_all();
        m_cv.wait(lock);
      }
      if (m_stop) return;
      m_parked = false;
      fd = m_fd;
    }
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[16];
      while (read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
      continue;
    }
    if (!(fds[1].revents & POLLIN)) {
      // The far side is gone (hang-up): look again shortly rather than spin.
      if (fds[1].revents) poll(fds, 1, 10);
      continue;
    }
    ssize_t n = read(fd, buffer, 4096);
    if (n <= 0) continue;
    // The buffer has one byte more than is read, so the terminator fits even behind a full chunk.
    buffer[n] = '\0';
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    for (ReceiveCallback cb : m_callbacks) cb(buffer, static_cast<std::int32_t>(n));
  }
}
