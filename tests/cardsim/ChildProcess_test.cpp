// The end-to-end tests start the program from a threaded process under the umockdev
// preload, whose open() takes a process-wide path lock. This test program stands in for
// that preload: its own open() takes a lock that another thread holds while the child is
// started. A child that still ran our open() between fork and exec would wait forever.
#include "tools/cardsim/ChildProcess.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <future>
#include <mutex>

namespace {

std::mutex g_path_lock;

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using OpenFn = int (*)(const char*, int, ...);
  static auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  std::lock_guard<std::mutex> hold(g_path_lock);
  return real(path, flags, mode);
}
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

namespace {

TEST(RunChild, StartsWhileAnotherThreadHoldsThePathLock) {
  std::promise<void> held, release;
  auto holder = std::async(std::launch::async, [&] {
    std::lock_guard<std::mutex> hold(g_path_lock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  cardsim::ChildResult r = cardsim::RunChild({"/bin/sh", "-c", "echo $GREETING; cat"}, {"GREETING=hi"}, 5000);
  release.set_value();
  holder.wait();
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "hi\n");  // and `cat` read an empty standard input
}

TEST(RunChild, AProgramThatCannotBeStartedIsReported) {
  cardsim::ChildResult r = cardsim::RunChild({"/nonexistent/program"}, {}, 5000);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(cardsim::RunChild({}, {}, 5000).started);
}

}  // namespace
