// A termination signal that arrives while the card is between two states waits for the
// hold to end; its clean-up runs after that, and the process ends of the signal. Each case
// runs in a child process, since the signal ends it.
#include "platform/TerminationCleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

void Say(int fd, const char* what) { (void)!write(fd, what, std::char_traits<char>::length(what)); }

struct Outcome {
  std::string said;  // what the child wrote, in order
  int signal = 0;    // the signal that ended it, 0 when it exited
};

// Runs `body` in a child whose standard output is a pipe the parent reads to the end.
template <typename Body>
Outcome InChild(Body body) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    body(p[1]);
    _exit(0);
  }
  close(p[1]);
  Outcome o;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) o.said.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

TEST(TerminationHold, ASignalInsideAHoldWaitsForItsEnd) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Outcome o = InChild([sig](int out) {
      platform::CTerminationCleanup cleanup([out] { Say(out, "cleanup;"); });
      {
        platform::CTerminationHold hold;
        kill(getpid(), sig);
        // The watcher takes the signal but must not act while the hold stands.
        usleep(100 * 1000);
        Say(out, platform::TerminationPending() == sig ? "pending;" : "not-pending;");
        Say(out, "pair-done;");
      }
      Say(out, "after-hold;");  // never: the release hands the process to the signal
    });
    EXPECT_EQ(o.said, "pending;pair-done;cleanup;") << sig;
    EXPECT_EQ(o.signal, sig);
  }
}

TEST(TerminationHold, NestedHoldsWaitForTheLast) {
  Outcome o = InChild([](int out) {
    platform::CTerminationCleanup cleanup([out] { Say(out, "cleanup;"); });
    platform::CTerminationHold outer;
    {
      platform::CTerminationHold inner;
      kill(getpid(), SIGTERM);
      usleep(50 * 1000);
    }
    usleep(50 * 1000);
    Say(out, "outer-still-held;");
  });
  EXPECT_EQ(o.said, "outer-still-held;cleanup;");
  EXPECT_EQ(o.signal, SIGTERM);
}

TEST(TerminationHold, WithoutAHoldTheCleanupRunsAtOnce) {
  Outcome o = InChild([](int out) {
    platform::CTerminationCleanup cleanup([out] { Say(out, "cleanup;"); });
    kill(getpid(), SIGTERM);
    usleep(2000 * 1000);
    Say(out, "still-running;");
  });
  EXPECT_EQ(o.said, "cleanup;");
  EXPECT_EQ(o.signal, SIGTERM);
}

// The signal came while nothing was held: its clean-up runs (closing the card takes a while),
// and a hold asked for meanwhile must not let the caller begin a write beside it.
TEST(TerminationHold, NoHoldBeginsOnceTheCleanupRuns) {
  Outcome o = InChild([](int out) {
    platform::CTerminationCleanup cleanup([out] {
      Say(out, "cleanup;");
      usleep(300 * 1000);
    });
    kill(getpid(), SIGTERM);
    while (platform::TerminationPending() == 0) usleep(1000);
    usleep(50 * 1000);
    platform::CTerminationHold hold;
    Say(out, "write;");  // never
  });
  EXPECT_EQ(o.said, "cleanup;");
  EXPECT_EQ(o.signal, SIGTERM);
}

TEST(TerminationHold, AHoldWithNoSignalEndsQuietly) {
  Outcome o = InChild([](int out) {
    platform::CTerminationCleanup cleanup([out] { Say(out, "cleanup;"); });
    { platform::CTerminationHold hold; }
    Say(out, platform::TerminationPending() == 0 ? "done;" : "pending;");
  });
  EXPECT_EQ(o.said, "done;");
  EXPECT_EQ(o.signal, 0);
}

}  // namespace
