#pragma once
// Directories that only their owner may write, and files of this user's inside them. Every
// check is made on what was opened (fstat of the descriptor), never on a name that could be
// swapped between the check and the use; inside a checked directory files are reached
// relative to its descriptor, so no component of the path can change under them either.
#include <string>

#include "platform/SystemServices.h"

namespace platform {

// A descriptor closed when it goes; -1 when there is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }
  int Release();
  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// What was opened and the path it was reached by; without a descriptor, `error` says why
// (a reason alone, such as "a link" or "writable by group or others").
struct OpenedPath {
  UniqueFd fd;
  std::string path;
  std::string error;
};

// Opens `name` inside the directory `parent_fd` (AT_FDCWD: `name` as it is) as a directory
// that nobody but its owner may write: not a link, a directory, owned by this user or root,
// without write permission for group or others. With `create`, a missing one is made
// owner-only first. `parent_path` only names the result.
OpenedPath OpenPrivateDirectory(int parent_fd, const std::string& parent_path, const std::string& name,
                                bool create);
// The same for a whole path, of which only the last component is guarded against links.
OpenedPath OpenPrivateDirectory(const std::string& path, bool create);

// The directory of this user's own files (the MBIM log): "$XDG_RUNTIME_DIR/apnora" when the
// setting XDG_RUNTIME_DIR is an absolute path to a private directory of this user, else
// "<temporary directory>apnora-<uid>". The folder is made owner-only when missing; one that
// is there and fails the check is refused, never repaired or removed.
OpenedPath OpenUserFileDirectory(ISystemServices& system);

// Opens `name` inside the directory `dir` for reading and appending, creating it
// owner-only when missing: never through a link, never blocking on a FIFO, and only a
// regular file of this user with no other link to it. A read-only one loses that
// attribute. The descriptor is blocking once accepted.
OpenedPath OpenOwnFile(const OpenedPath& dir, const std::string& name);

// Whether both descriptors are the same file; true when that cannot be told, so that a
// caller never harms a file it may be holding.
bool SameFile(int a, int b);
// The size of an open file; -1 when it cannot be read.
long long FileSize(int fd);
// Empties an open file in place: its name and its inode stay what was checked.
bool TruncateFile(int fd);

}  // namespace platform
