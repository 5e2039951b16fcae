#pragma once
// Service control as the port-sharing code expects it from the operating system: open
// the service manager, open a service by name, query its state, send it the stop
// control. On Linux: systemd over its D-Bus API when a system bus answers (the unit
// "<name>.service"); otherwise the pid file "<runtime dir>/<name>.pid" the service writes
// (running = that process lives and runs the service's program, whose file name is the
// service name in any case: "commservice" for "CommService"; stop = SIGTERM, only to that
// process and only where this process may signal it).
#include <memory>
#include <optional>
#include <string>

#include "platform/Overridable.h"

namespace platform {

// Service states as the original platform numbered them.
enum ServiceState : int {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};

class IService {
 public:
  virtual ~IService() = default;
  // The current state; nothing when it cannot be read.
  virtual std::optional<int> QueryState() = 0;
  // Sends the stop control without waiting; false when it is refused.
  virtual bool Stop() = 0;
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Nothing when the service is not installed or this process has no right to it.
  virtual std::unique_ptr<IService> OpenService(const std::string& name) = 0;
};

class IServiceControl {
 public:
  virtual ~IServiceControl() = default;
  // Nothing when the manager cannot be reached.
  virtual std::unique_ptr<IServiceManager> OpenManager() = 0;
};

using ServiceControl = Overridable<IServiceControl>;

// systemd's ActiveState text -> service state (unknown texts count as stopped).
int ServiceStateFromActiveState(const std::string& active_state);

// A pid file's text -> the pid it names (decimal, optional trailing newline, > 1).
std::optional<int> ParsePidFile(const std::string& text);

// Whether a process's executable (the target of /proc/<pid>/exe) is the program of the
// service `name`: its file name equals the name, ignoring case.
bool IsServiceExecutable(const std::string& exe_target, const std::string& name);

}  // namespace platform
