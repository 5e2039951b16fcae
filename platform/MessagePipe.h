#pragma once
// A message pipe in message mode, as the port-sharing service serves it: whole messages
// in both directions, a connect that waits out a busy server, and a read that a broken
// connection or a local wake ends. On Linux an AF_UNIX SOCK_SEQPACKET socket whose path is
// derived from the pipe name, inside a runtime directory only its owner may write.
//
// Both ends check the peer's credentials (SO_PEERCRED) before anything is exchanged: a
// client talks only to a server running as root or as the client's own user, and a
// server accepts only clients running as root or as its own user.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Overridable.h"

namespace platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Root, or the effective user of this process.
bool IsTrustedPeerUid(uid_t uid);

// The check a pipe client applies to the server it reaches. Replaceable for tests.
class IPeerPolicy {
 public:
  virtual ~IPeerPolicy() = default;
  virtual bool TrustServer(const PeerCredentials& peer) = 0;
};
using PeerPolicy = Overridable<IPeerPolicy>;

// The runtime directory of the port-sharing service's socket and pid file: the setting
// APNORA_RUNTIME_DIR, else /run/apnora for root and $XDG_RUNTIME_DIR/apnora for others.
// A missing directory is created with mode 0700 (its parent must exist). A directory
// that is a symbolic link, not owned by this user or root, or writable by group or
// others is refused. Nothing on failure; *error (optional) says why.
std::optional<std::string> RuntimeDirectory(std::string* error = nullptr);

// "\\.\pipe\NAME" -> "<dir>/NAME.sock" with every character outside [A-Za-z0-9._-]
// replaced by '_'. Nothing for a name without the pipe prefix, an empty name, or a path
// that does not fit a socket address.
std::optional<std::string> PipeSocketPath(const std::string& runtime_dir, const std::string& pipe_name);

// One connected end of a message pipe. Thread-safe: one reader, one writer and any
// number of Wake/Shutdown callers may use it at once; the descriptor is closed when the
// last owner lets go.
class CMessagePipe {
 public:
  enum class ConnectStatus { Ok, Absent, Busy, Untrusted, Failed };
  enum class ReadStatus { Message, Closed, Woken, TooLong, Failed };

  ~CMessagePipe();
  CMessagePipe(const CMessagePipe&) = delete;
  CMessagePipe& operator=(const CMessagePipe&) = delete;

  // Connects to the socket at path. A server whose queue is full is retried every 10 ms
  // for at most busy_wait_ms (0: no retry), stopping early when cancelled() says so.
  // The server's credentials are checked with PeerPolicy before the pipe is handed out.
  static ConnectStatus Connect(const std::string& path, std::int64_t busy_wait_ms,
                               const std::function<bool()>& cancelled,
                               std::shared_ptr<CMessagePipe>& out);

  // Writes one whole message without blocking. Returns the byte count, or -1 (the
  // message could not go out at once as a whole; errno tells why).
  long Write(const void* bytes, std::size_t length);

  // Reads one whole message into buffer. With wait, blocks until a message arrives, the
  // peer closes, or Wake()/Shutdown() is called. *length receives the byte count of a
  // Message (TooLong: the message did not fit and was discarded).
  ReadStatus Read(void* buffer, std::size_t capacity, std::size_t* length, bool wait = true);

  // Ends one blocked (or the next) Read with Woken; the connection stays usable.
  void Wake();
  // Breaks the connection in both directions: a blocked Read ends with Closed.
  void Shutdown();

  const PeerCredentials& Peer() const { return m_peer; }
  int Fd() const { return m_fd; }

 private:
  friend class CMessagePipeServer;
  CMessagePipe(int fd, int wake_fd, const PeerCredentials& peer);
  const int m_fd;
  const int m_wakeFd;
  const PeerCredentials m_peer;
};

// The listening end. Single-threaded use (the service's event loop).
class CMessagePipeServer {
 public:
  CMessagePipeServer() = default;
  ~CMessagePipeServer();
  CMessagePipeServer(const CMessagePipeServer&) = delete;
  CMessagePipeServer& operator=(const CMessagePipeServer&) = delete;

  // Binds and listens at path; a stale socket left there is replaced, anything else
  // that is not a socket is not. The socket is made 0600.
  bool Listen(const std::string& path, int backlog = 8);
  // The non-blocking listening descriptor, for poll().
  int Fd() const { return m_fd; }
  // Accepts one waiting client. A client that fails trust (default: IsTrustedPeerUid of
  // its uid) is closed at once and nothing is returned, as when nobody waits.
  std::shared_ptr<CMessagePipe> Accept(const std::function<bool(const PeerCredentials&)>& trust = {});
  // Closes the listening socket and removes its path.
  void Close();

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace platform
