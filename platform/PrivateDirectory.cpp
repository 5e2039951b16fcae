#include "platform/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

namespace {

std::string Join(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  return parent.back() == '/' ? parent + name : parent + "/" + name;
}

// What a file that is not the wanted kind is, in words.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

// Why `name` could not be opened: what lies there when it is of another kind, else errno's
// text (errno is read before anything else can change it).
std::string OpenFailure(int parent_fd, const std::string& name, mode_t wanted) {
  const int error = errno;
  struct stat st {};
  if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IFMT) != wanted)
    return KindOf(st.st_mode);
  return std::strerror(error);
}

bool TrustedOwner(uid_t uid) { return uid == geteuid() || uid == 0; }

OpenedPath Refused(std::string path, std::string why) {
  OpenedPath out;
  out.path = std::move(path);
  out.error = std::move(why);
  return out;
}

// The descriptor `fd` (now owned) and its status in `st`; refused when that cannot be read.
OpenedPath Opened(int fd, const std::string& path, struct stat& st) {
  OpenedPath out;
  out.fd = UniqueFd(fd);
  out.path = path;
  if (fstat(fd, &st) != 0) return Refused(path, std::strerror(errno));
  return out;
}

// The ownership and kind checks of a file of our own, on what was opened.
std::string OwnFileProblem(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return KindOf(st.st_mode);
  if (st.st_uid != geteuid()) return "belongs to user " + std::to_string(st.st_uid);
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links";
  return {};
}

constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

OpenedPath OpenPrivateDirectory(int parent_fd, const std::string& parent_path, const std::string& name,
                                bool create) {
  const std::string path = Join(parent_path, name);
  if (create && mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
    return Refused(path, std::string("cannot be created: ") + std::strerror(errno));
  const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Refused(path, OpenFailure(parent_fd, name, S_IFDIR));
  struct stat st {};
  OpenedPath out = Opened(fd, path, st);
  if (!out.fd) return out;
  if (!TrustedOwner(st.st_uid)) return Refused(path, "belongs to user " + std::to_string(st.st_uid));
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Refused(path, "writable by group or others");
  return out;
}

OpenedPath OpenPrivateDirectory(const std::string& path, bool create) {
  return OpenPrivateDirectory(AT_FDCWD, "", path, create);
}

OpenedPath OpenUserFileDirectory(ISystemServices& system) {
  if (auto runtime = system.GetSetting("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
    std::string dir = *runtime;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    OpenedPath parent = OpenPrivateDirectory(dir, false);
    // A runtime directory of someone else's (one kept through sudo) is passed over.
    struct stat st {};
    if (parent.fd && fstat(parent.fd.Get(), &st) == 0 && st.st_uid == geteuid())
      return OpenPrivateDirectory(parent.fd.Get(), parent.path, "apnora", true);
  }
  return OpenPrivateDirectory(system.TempDirectory() + "apnora-" + std::to_string(geteuid()), true);
}

OpenedPath OpenOwnFile(const OpenedPath& dir, const std::string& name) {
  const std::string path = Join(dir.path, name);
  const int dir_fd = dir.fd.Get();
  int fd = openat(dir_fd, name.c_str(), O_RDWR | O_APPEND | O_CREAT | kFileFlags, 0600);
  if (fd < 0 && errno == EACCES) {
    // A read-only file of our own: the attribute is cleared on the checked file, then it
    // is opened again.
    UniqueFd probe(openat(dir_fd, name.c_str(), O_RDONLY | kFileFlags));
    struct stat st {};
    if (probe && fstat(probe.Get(), &st) == 0) {
      if (std::string problem = OwnFileProblem(st); !problem.empty()) return Refused(path, problem);
      if (fchmod(probe.Get(), 0600) == 0) fd = openat(dir_fd, name.c_str(), O_RDWR | O_APPEND | kFileFlags);
    }
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) return Refused(path, OpenFailure(dir_fd, name, S_IFREG));
  struct stat st {};
  OpenedPath out = Opened(fd, path, st);
  if (!out.fd) return out;
  if (std::string problem = OwnFileProblem(st); !problem.empty()) return Refused(path, problem);
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return out;
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return true;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long long FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool TruncateFile(int fd) {
  int result;
  do result = ftruncate(fd, 0);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace platform
