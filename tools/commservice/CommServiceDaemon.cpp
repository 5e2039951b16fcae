/*
 * Runs a single-threaded poll loop that lends a serial port to pipe clients and takes it back. Run
 * wakes for signals, new connections and client messages; OnMessage turns control nodes into
 * pending requests with a due time, and Answer later decides them and writes the replies. The
 * port's descriptor and the owner's pid are the shared state: while no client owns the port, the
 * loop holds it or keeps trying to reopen it. The client list keeps connections alive, whereas
 * pending requests and the owner hold weak references, so a vanished client frees the port.
 */
#include "tools/commservice/CommServiceDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Timing.h"
#include "portshare/ATR2SMgrDataQueue.h"
#include "portshare/DataNode.h"
#include "portshare/JEvent.h"

namespace {

constexpr std::size_t kMaxClients = 16;

// Both values are passed to the format, string first, so a format that wants the number must
// consume a %s before its %ld; callers pass "" for that.
void Say(const char* fmt, const char* a = "", long b = 0) {
  std::fprintf(stderr, "commservice: ");
  std::fprintf(stderr, fmt, a, b);
  std::fputc('\n', stderr);
}

}  // namespace

// The text goes out without a terminating NUL and lSize counts its bytes alone: "SUCCEED" gives
// lSize 7 in a node of kNodeHeaderSize + 7 bytes.
std::vector<unsigned char> BuildServiceNode(std::int32_t clientId, std::int32_t commandType, const std::string& text) {
  S_DATA_NODE h{};
  h.lClientId = clientId;
  h.lCommandType = commandType;
  h.lSubType = SUB_TYPE_MIN;
  h.lSize = static_cast<std::int32_t>(text.size());
  h.dTimeStamp = static_cast<double>(JEventClockMs());
  h.lExtra = 0;
  std::vector<unsigned char> out(kNodeHeaderSize + text.size());
  EncodeNodeHeader(h, out.data());
  std::memcpy(out.data() + kNodeHeaderSize, text.data(), text.size());
  return out;
}

CCommServiceDaemon::CCommServiceDaemon(CommServiceOptions options) : m_opt(std::move(options)) {}

CCommServiceDaemon::~CCommServiceDaemon() {
  ReleasePort();
  if (!m_pidFile.empty()) ::unlink(m_pidFile.c_str());
}

// Does nothing when no port is configured or it is already held, so the loop can call it on each
// round. A port that opens but is locked elsewhere counts as not taken.
bool CCommServiceDaemon::TakePort() {
  if (m_opt.port.empty() || m_portFd >= 0) return true;
  int fd = ::open(m_opt.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a lock held by another process an immediate failure; a blocking lock would stall
  // the whole loop.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_portFd = fd;
  return true;
}

void CCommServiceDaemon::ReleasePort() {
  if (m_portFd >= 0) {
    ::close(m_portFd);  // drops the lock
    m_portFd = -1;
  }
}

bool CCommServiceDaemon::WritePidFile() {
  auto dir = platform::RuntimeDirectory();
  if (!dir) return false;
  m_pidFile = *dir + "/CommService.pid";
  std::string tmp = m_pidFile + ".tmp";
  ::unlink(tmp.c_str());
  // The text is written to a temporary name and renamed, so a reader never finds a half-written
  // pid file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(getpid()) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that it runs even after a failed write, and its own
  // error counts as well.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), m_pidFile.c_str()) != 0) {
    ::unlink(tmp.c_str());
    m_pidFile.clear();
    return false;
  }
  return true;
}

void CCommServiceDaemon::Broadcast(const char* text) {
  for (auto& c : m_clients) {
    // Each node carries the pid of the client it goes to, so one shared message would not do.
    auto node = BuildServiceNode(c.pipe->Peer().pid, COMMAND_TYPE_CONTROL, text);
    c.pipe->Write(node.data(), node.size());
  }
}

void CCommServiceDaemon::OnMessage(const std::shared_ptr<platform::CMessagePipe>& pipe, const char* bytes,
                                   std::size_t n) {
  DataNodeList nodes;
  CATR2SMgrDataQueue::ParseData(bytes, static_cast<std::int32_t>(n), nodes);
  for (auto& node : nodes) {
    if (node->header.lCommandType != COMMAND_TYPE_CONTROL) continue;
    // The due time is fixed on arrival and the request text is copied, since the parsed nodes are
    // gone when this method returns.
    Pending p{platform::MonotonicMs() + m_opt.answerDelayMs, pipe, node->header.lClientId, node->pBuffer.get()};
    // A request may only speak for the process that sends it.
    if (node->header.lClientId != pipe->Peer().pid) {
      Say("request for client %s%ld refused: not the sender", "", node->header.lClientId);
      auto refusal = BuildServiceNode(node->header.lClientId, COMMAND_TYPE_CONTROL, "REFUSED");
      pipe->Write(refusal.data(), refusal.size());
      continue;
    }
    if (m_opt.silent) continue;
    m_pending.push_back(std::move(p));
  }
}

// Ownership is decided before the pipe is checked, so a request whose sender has gone still takes
// effect. An OCCUPYBEGIN of that kind leaves an expired m_ownerPipe, and Run then clears the owner
// on its next round.
void CCommServiceDaemon::Answer(const Pending& p) {
  auto pipe = p.pipe.lock();
  std::string text;
  if (m_opt.answerText != "SUCCEED") {
    text = m_opt.answerText;  // told to refuse: the port stays where it is
  } else if (p.request == "OCCUPYBEGIN") {
    // A repeated OCCUPYBEGIN from the current owner succeeds again and moves the ownership to the
    // newer connection.
    if (m_portOwner != 0 && m_portOwner != p.clientId) {
      text = "BUSY";
    } else {
      ReleasePort();
      m_portOwner = p.clientId;
      m_ownerPipe = p.pipe;
      text = "SUCCEED";
    }
  } else if (p.request == "OCCUPYEND") {
    if (m_portOwner == 0) {
      text = "SUCCEED";
    } else if (m_portOwner != p.clientId) {
      text = "REFUSED";
    } else {
      // The client gave the port up either way; while it still holds it open, the service
      // keeps trying to take it back.
      m_portOwner = 0;
      // The owner is already cleared here, so after "PORTBUSY" Run retries every kReclaimRetryMs
      // until the port opens.
      text = TakePort() ? "SUCCEED" : "PORTBUSY";
    }
  } else {
    text = "UNKNOWN";
  }
  Say("%s answered", p.request.c_str());
  if (!pipe) return;
  std::vector<unsigned char> message;
  // The parts are joined into one buffer and sent with one Write: refusal, then notice, then the
  // real answer. The offset alters the client id of the refusal and the answer, but not that of
  // the notice.
  if (m_opt.doubleAnswer) message = BuildServiceNode(p.clientId + m_opt.answerClientOffset, COMMAND_TYPE_CONTROL, "REFUSED");
  if (m_opt.bundleNotice) {
    auto notice = BuildServiceNode(p.clientId, COMMAND_TYPE_CONTROL, "INSERT");
    message.insert(message.end(), notice.begin(), notice.end());
  }
  auto answer = BuildServiceNode(p.clientId + m_opt.answerClientOffset, COMMAND_TYPE_CONTROL, text);
  message.insert(message.end(), answer.begin(), answer.end());
  pipe->Write(message.data(), message.size());
}

int CCommServiceDaemon::Run() {
  sigset_t mask;
  sigemptyset(&mask);
  // Blocked signals stay pending for the signalfd instead of interrupting the process, which lets
  // the loop handle them like other input.
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) return 1;
  // Writing to a client that has just closed must fail with an error, not end the service.
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto dir = platform::RuntimeDirectory(&error);
  if (!dir) {
    Say("no runtime directory: %s", error.c_str());
    return 1;
  }
  auto path = platform::PipeSocketPath(*dir, std::string(kPortSharePipePrefix) + kPortSharePipeServer);
  if (!path || !m_server.Listen(*path)) {
    Say("cannot listen on the pipe: %s", std::strerror(errno));
    return 1;
  }
  if (!TakePort()) {
    Say("cannot hold the port %s", m_opt.port.c_str());
    return 1;
  }
  // Written last, so the pid file appears once the pipe is listening and a configured port is
  // held.
  if (!WritePidFile()) {
    Say("cannot write the pid file in %s", dir->c_str());
    return 1;
  }

  std::vector<char> buffer(kMessageBufferSize);
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({sfd, POLLIN, 0});
    fds.push_back({m_server.Fd(), POLLIN, 0});
    for (auto& c : m_clients) fds.push_back({c.pipe->Fd(), POLLIN, 0});
    int timeout = -1;
    // A client that vanished with the port leaves it to the service.
    if (m_portOwner != 0 && m_ownerPipe.expired()) m_portOwner = 0;
    // With an owner, the port is left alone; without one, a failed attempt shortens the wait so
    // that it is repeated.
    if (m_portOwner == 0 && !TakePort()) timeout = kReclaimRetryMs;
    if (!m_pending.empty()) {
      std::int64_t next = m_pending.front().due;
      for (auto& p : m_pending) next = std::min(next, p.due);
      // A request already overdue must give 0, because poll takes a negative timeout as "wait for
      // ever". With 250 ms to the next answer and a reclaim wait of 100 ms, the poll below waits
      // 100 ms.
      int due = static_cast<int>(std::max<std::int64_t>(0, next - platform::MonotonicMs()));
      timeout = timeout < 0 ? due : std::min(timeout, due);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;

    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si{};
      // One wake-up can stand for several signals; the descriptor is non-blocking, so the read
      // fails and ends the loop once they are drained.
      while (::read(sfd, &si, sizeof(si)) == sizeof(si)) {
        if (si.ssi_signo == SIGUSR1) Broadcast("INSERT");
        else if (si.ssi_signo == SIGUSR2) Broadcast("PULLOUT");
        else {
          Say("stopping");
          return 0;
        }
      }
    }
    // Only the clients polled above have results in fds.
    const size_t polled = m_clients.size();
    if (fds[1].revents & POLLIN) {
      while (auto pipe = m_server.Accept()) {
        if (m_clients.size() >= kMaxClients) continue;  // dropped: closes as it goes
        m_clients.push_back({pipe});
      }
    }
    for (size_t i = 0; i < polled; ++i) {
      // Any event counts, not just POLLIN, so that a hang-up also reaches Read and the client is
      // dropped.
      if (!fds[2 + i].revents) continue;
      auto pipe = m_clients[i].pipe;
      size_t n = 0;
      auto st = pipe->Read(buffer.data(), buffer.size(), &n, false);
      if (st == platform::CMessagePipe::ReadStatus::Message) {
        OnMessage(pipe, buffer.data(), n);
      } else if (st != platform::CMessagePipe::ReadStatus::Woken) {
        // The entry is only emptied here and erased after the loop, because index i must keep
        // matching fds[2 + i].
        m_clients[i].pipe.reset();
      }
    }
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return !c.pipe; }),
                    m_clients.end());

    std::int64_t now = platform::MonotonicMs();
    std::vector<Pending> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      // Requests are taken out in arrival order. With a zero delay, one read in this round is
      // already due and is answered before the next poll.
      if (it->due <= now) {
        due.push_back(*it);
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& p : due) Answer(p);
  }
}
