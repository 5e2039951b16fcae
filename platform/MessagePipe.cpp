/*
 * Moves whole messages between two local processes over a Unix socket and finds the path they meet
 * at. RuntimeDirectory settles the directory, PipeSocketPath turns a pipe name into a socket path
 * in it, and that path goes to Listen on the server's side and Connect on the client's. Accept and
 * Connect each check the kernel's record of the peer before they build a CMessagePipe, which then
 * owns the socket and an eventfd. Read polls both descriptors, so Wake can end a blocked read
 * without touching the connection.
 */
#include "platform/MessagePipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PrivateDirectory.h"
#include "platform/SystemServices.h"
#include "platform/Timing.h"

namespace platform {

namespace {

class DefaultPeerPolicy : public IPeerPolicy {
 public:
  bool TrustServer(const PeerCredentials& peer) override { return IsTrustedPeerUid(peer.uid); }
};

// The kernel recorded these ids when the connection was set up; the peer cannot supply them in a
// message.
bool ReadPeer(int fd, PeerCredentials& out) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The length must stay below the size of sun_path, so that the zeroed buffer keeps a terminating
  // zero after the copy.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

template <>
IPeerPolicy& Overridable<IPeerPolicy>::Default() {
  static DefaultPeerPolicy instance;
  return instance;
}

bool IsTrustedPeerUid(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::optional<std::string> RuntimeDirectory(std::string* error) {
  std::string dir;
  auto setting = SystemServices::Get().GetSetting("APNORA_RUNTIME_DIR");
  if (setting && !setting->empty()) {
    dir = *setting;
  } else if (geteuid() == 0) {
    dir = "/run/apnora";
  } else {
    auto xdg = SystemServices::Get().GetSetting("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is treated like an unset one.
    if (!xdg || xdg->empty() || (*xdg)[0] != '/') {
      if (error) *error = "no runtime directory (XDG_RUNTIME_DIR unset)";
      return std::nullopt;
    }
    dir = *xdg + "/apnora";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir[0] != '/') {
    if (error) *error = "runtime directory must be an absolute path";
    return std::nullopt;
  }
  OpenedPath checked = OpenPrivateDirectory(dir, true);
  if (!checked.fd) {
    if (error) *error = checked.path + ": " + checked.error;
    return std::nullopt;
  }
  return dir;
}

// The prefix matches in any letter case, since only the caller's side is lowered: "\\.\PIPE\My
// Port" gives "<dir>/My_Port.sock", with the name's own case kept.
std::optional<std::string> PipeSocketPath(const std::string& runtime_dir, const std::string& pipe_name) {
  static const std::string kPrefix = "\\\\.\\pipe\\";
  if (pipe_name.size() <= kPrefix.size()) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char a = pipe_name[i], b = kPrefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return std::nullopt;
  }
  std::string name = pipe_name.substr(kPrefix.size());
  for (char& c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) c = '_';
  }
  // A leading dot would make a hidden file: ".x" becomes "_x.sock".
  if (name[0] == '.') name[0] = '_';
  std::string path = runtime_dir + "/" + name + ".sock";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

CMessagePipe::CMessagePipe(int fd, int wake_fd, const PeerCredentials& peer)
    : m_fd(fd), m_wakeFd(wake_fd), m_peer(peer) {}

CMessagePipe::~CMessagePipe() {
  ::close(m_fd);
  ::close(m_wakeFd);
}

CMessagePipe::ConnectStatus CMessagePipe::Connect(const std::string& path, std::int64_t busy_wait_ms,
                                                  const std::function<bool()>& cancelled,
                                                  std::shared_ptr<CMessagePipe>& out) {
  out.reset();
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return ConnectStatus::Failed;
  const std::int64_t start = MonotonicMs();
  for (;;) {
    // Each attempt takes a fresh socket, as the failed one is closed below.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ConnectStatus::Failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      PeerCredentials peer;
      if (!ReadPeer(fd, peer)) {
        ::close(fd);
        return ConnectStatus::Failed;
      }
      if (!PeerPolicy::Get().TrustServer(peer)) {
        ::close(fd);
        return ConnectStatus::Untrusted;
      }
      int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) {
        ::close(fd);
        return ConnectStatus::Failed;
      }
      out.reset(new CMessagePipe(fd, wake, peer));
      return ConnectStatus::Ok;
    }
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    // Either no socket file exists, or one exists but nobody listens on it.
    if (err == ENOENT || err == ECONNREFUSED) return ConnectStatus::Absent;
    // A non-blocking Unix connect reports a full backlog as EAGAIN; only that is worth retrying.
    if (err != EAGAIN) return ConnectStatus::Failed;
    // The limit is tested after a failed attempt: with busy_wait_ms 25, attempts fall at about 0,
    // 10, 20 and 30 ms, and the last one gives Busy.
    if (busy_wait_ms <= 0 || MonotonicMs() - start >= busy_wait_ms || (cancelled && cancelled()))
      return ConnectStatus::Busy;
    SleepMs(10);
  }
}

long CMessagePipe::Write(const void* bytes, std::size_t length) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    n = ::send(m_fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (static_cast<std::size_t>(n) != length) {
    errno = EMSGSIZE;
    return -1;
  }
  return static_cast<long>(n);
}

CMessagePipe::ReadStatus CMessagePipe::Read(void* buffer, std::size_t capacity, std::size_t* length, bool wait) {
  if (length) *length = 0;
  for (;;) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 2, wait ? -1 : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Failed;
    }
    // The wake is looked at before the data, so a message that arrived with it stays queued for
    // the next Read. Reading the eventfd resets its counter, so several wakes before one Read
    // merge into a single Woken.
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(m_wakeFd, &v, sizeof(v));
      return ReadStatus::Woken;
    }
    if (r == 0) return ReadStatus::Woken;  // nothing waiting and no wait asked for
    // MSG_TRUNC makes a datagram-style socket report the message's real length.
    ssize_t n = ::recv(m_fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::Failed;
    }
    if (n == 0) return ReadStatus::Closed;
    // With capacity 16 and a message of 40 bytes, n is 40: the result is TooLong and *length stays
    // 0.
    if (static_cast<std::size_t>(n) > capacity) return ReadStatus::TooLong;
    if (length) *length = static_cast<std::size_t>(n);
    return ReadStatus::Message;
  }
}

void CMessagePipe::Wake() {
  std::uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof(one));
}

// The descriptor stays open, so a Read in another thread cannot end up on a reused number.
void CMessagePipe::Shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

CMessagePipeServer::~CMessagePipeServer() { Close(); }

bool CMessagePipeServer::Listen(const std::string& path, int backlog) {
  Close();
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path is refused with EEXIST like any
  // other non-socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The mask gives the socket mode 0600 from the moment bind creates it. It applies to the whole
  // process, hence the restore right after.
  mode_t old = ::umask(0177);
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (b != 0 || ::listen(fd, backlog) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  m_fd = fd;
  m_path = path;
  return true;
}

std::shared_ptr<CMessagePipe> CMessagePipeServer::Accept(const std::function<bool(const PeerCredentials&)>& trust) {
  if (m_fd < 0) return nullptr;
  int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  PeerCredentials peer;
  bool ok = ReadPeer(fd, peer) && (trust ? trust(peer) : IsTrustedPeerUid(peer.uid));
  // A refused peer and a failed eventfd both leave -1 here and share the cleanup below.
  int wake = ok ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<CMessagePipe>(new CMessagePipe(fd, wake, peer));
}

// The path is removed only while this object is listening, so a repeated call, or one after a
// failed Listen, leaves the file system alone.
void CMessagePipeServer::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
    m_path.clear();
  }
}

}  // namespace platform
