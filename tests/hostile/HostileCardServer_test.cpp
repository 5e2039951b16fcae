// The hostile serial card on a pty, seen from the host's side of the tty: what arrives is
// exactly what the plan sent, in order; the signal and the hang-up strike where planned,
// and after the hang-up the card reads and answers nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tools/cardsim/CardServer.h"

using namespace cardsim;

namespace {

// Longer than any pause the plan draws.
constexpr int kQuietMs = 800;

std::string ReadUntilQuiet(int fd) {
  std::string got;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kQuietMs) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(HostileCardServer, SendsWhatThePlanSaysThenHangsUp) {
  HostilePlan plan = MakeHostilePlan(3, false);
  plan.signal = Strike{2, 7, SIGINT};
  plan.hangup = Strike{3, 9};
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  char name[128];
  ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0);
  CardServer card{CardEngine(plan.settings)};
  std::atomic<int> signalled{0};
  std::atomic<int> hangups{0};
  card.SetHostile(plan, [&](int sig) { signalled = sig; }, [&] { ++hangups; });
  ASSERT_TRUE(card.Start(master));
  int host = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(host, 0);

  std::string got;
  for (const char* command : {"ATE0\r\n", "AT+CGDCONT?\r\n", "AT^AUTHDATA?\r\n", "AT\r\n"}) {
    ASSERT_EQ(write(host, command, std::string(command).size()), static_cast<ssize_t>(std::string(command).size()));
    got += ReadUntilQuiet(host);
  }
  close(host);
  card.Stop();
  close(master);

  std::string sent;
  for (const auto& s : card.Hostile()->Log())
    for (const auto& w : s.writes) sent += w.bytes;
  // The echo of the first command goes out byte by byte as it comes in.
  EXPECT_EQ(got, "ATE0" + sent);
  EXPECT_EQ(signalled.load(), SIGINT);
  EXPECT_EQ(hangups.load(), 1);
  EXPECT_EQ(card.Commands().size(), 3u);  // the line after the hang-up never reached the card
  EXPECT_EQ(card.Settings(), plan.settings);
}

}  // namespace
