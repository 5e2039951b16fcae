#pragma once
// The port-sharing service's stand-in: holds the card's port open exclusively, serves the
// port-sharing pipe, hands the port over on "OCCUPYBEGIN" and takes it back on
// "OCCUPYEND", sends "INSERT"/"PULLOUT" notices, and keeps a pid file while it runs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessagePipe.h"

struct CommServiceOptions {
  std::string port;                 // tty held while not handed over; empty: none
  std::int64_t answerDelayMs = 0;   // answers go out this late
  std::string answerText = "SUCCEED";
  std::int32_t answerClientOffset = 0;  // non-zero: answers name another client
  bool silent = false;              // requests are never answered
  bool bundleNotice = false;        // an "INSERT" notice rides in the answer's message
  bool doubleAnswer = false;        // a refusal rides just before the answer in its message
};

class CCommServiceDaemon {
 public:
  explicit CCommServiceDaemon(CommServiceOptions options);
  ~CCommServiceDaemon();
  // Runs until SIGTERM or SIGINT; SIGUSR1 sends "INSERT", SIGUSR2 "PULLOUT" to every
  // client. The exit status.
  int Run();

 private:
  struct Client {
    std::shared_ptr<platform::CMessagePipe> pipe;
  };
  struct Pending {
    std::int64_t due;
    std::weak_ptr<platform::CMessagePipe> pipe;
    std::int32_t clientId;
    std::string request;
  };

  bool TakePort();
  void ReleasePort();
  void OnMessage(const std::shared_ptr<platform::CMessagePipe>& pipe, const char* bytes, std::size_t n);
  void Answer(const Pending& p);
  void Broadcast(const char* text);
  bool WritePidFile();

  CommServiceOptions m_opt;
  platform::CMessagePipeServer m_server;
  std::vector<Client> m_clients;
  std::vector<Pending> m_pending;
  int m_portFd = -1;
  std::int32_t m_portOwner = 0;  // pid the port is handed to, 0: held by the service
  std::weak_ptr<platform::CMessagePipe> m_ownerPipe;  // the owner's connection
  // How often the service tries to take back a port it is owed but cannot open yet.
  static constexpr int kReclaimRetryMs = 100;
  std::string m_pidFile;
};

// Builds one node message (32-byte header + text) as the service sends it.
std::vector<unsigned char> BuildServiceNode(std::int32_t clientId, std::int32_t commandType, const std::string& text);
