#pragma once
// Who else has a tty open. A lock keeps out only the programs that ask for it, and root
// ignores exclusive mode, so before the first byte goes out the port layer looks at every
// process's open descriptors, as fuser does, and refuses a port someone else holds.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PortHolder {
  int pid = 0;
  std::string name;  // the process's command name, shown form (platform/ShownText.h); "?" when it cannot be read
};

// Processes other than `self` with a descriptor on the character device `rdev`: every
// <proc_root>/<pid>/fd/<n> whose target is that device. Processes whose descriptors this
// user may not read are not seen. Ordered by pid.
std::vector<PortHolder> FindPortHolders(dev_t rdev, int self, const std::string& proc_root = "/proc");

// Waits, at most `timeout_ms`, until process `pid` holds no descriptor on the character
// device `rdev`; true once it holds none.
bool WaitUntilReleasedBy(dev_t rdev, int pid, std::int64_t timeout_ms,
                         const std::string& proc_root = "/proc");

// A process that has just let go of the card and may still be closing its port: a service
// that answered "I let go" (ModemManager after an inhibition) closes the port a moment after
// its answer. The port layer's holder check gives it up to `timeout_ms` when it is the only
// holder, instead of refusing the port at once. A pid of 0 expects nobody.
void ExpectPortRelease(int pid, std::int64_t timeout_ms);

// FindPortHolders for the port layer: the expected releaser, alone on the port, is waited
// for first.
std::vector<PortHolder> FindPortHoldersAfterRelease(dev_t rdev, int self,
                                                    const std::string& proc_root = "/proc");

// One line (no line end) for a port held by others: the node, each holder's pid and name.
std::string PortHolderProblem(const std::string& node, const std::vector<PortHolder>& holders);

// One line (no line end) for a tty this user may not open: the group that may (empty when
// it is not known) and the two ways to get in.
std::string PortPermissionProblem(const std::string& node, const std::string& group);

// The name of the group owning `node`, else its number, else empty.
std::string GroupOfNode(const std::string& node);

}  // namespace platform
