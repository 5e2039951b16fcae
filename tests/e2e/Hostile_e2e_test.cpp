// The property behind every other end-to-end test: against a hostile card drawn from a
// seed (answers cut, delayed past the time-out, held back, wrapped in unsolicited lines
// or indications; the card gone at some byte; the program signalled at some step; the few
// classes each seed draws: quoted texts with line ends, dial finals, +CME refusals, listings
// past 8 KiB, context lines of 3 to 21 parameters, refused probes, writes refused yet done,
// a stricter setter, MBIM error statuses), a run
// of the command line leaves the card as it was, or as asked, or says truly what it
// holds, and reports success only with the asked state in place and the card restarted.
// Each seed runs in cardsim, which judges it and prints what a violation needs to be
// understood and replayed.
//
// APNORA_HOSTILE_SEEDS=first-last picks the seeds (default below); scripts/hostile.sh
// runs thousands.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cardsim/ChildProcess.h"

namespace {

// About a minute per transport on a two-core machine.
constexpr std::uint64_t kFirstSeed = 1, kLastSeed = 120;
// Seeds that once broke the invariant, kept beside the range: a late answer whose chain of
// late probes let a probe pass on an earlier probe's answer (4455; and 117, 733, 844, 1643,
// 3351 once late answers were counted off, while a probe still came twice in one
// resynchronisation), and a card that left just as AT^RESET went out, which the judge
// first took for a card never restarted (4917); a write back whose answer came too late
// after a refused-yet-done authentication write, the card unread, which the program's "may
// hold" lines did not name (3439).
const std::vector<std::uint64_t> kFoundSerial = {117, 733, 844, 1643, 3351, 3439, 4455, 4917};
const std::vector<std::uint64_t> kFoundMbim = {};
// A run's own limit inside cardsim is 30 s; this one only catches cardsim itself.
constexpr int kRunLimitMs = 90000;

bool SeedRange(std::uint64_t* first, std::uint64_t* last) {
  *first = kFirstSeed;
  *last = kLastSeed;
  const char* text = std::getenv("APNORA_HOSTILE_SEEDS");
  if (!text || !*text) return true;
  const std::string s = text;
  const auto dash = s.find('-');
  char* end = nullptr;
  *first = std::strtoull(s.c_str(), &end, 10);
  if (dash == std::string::npos) {
    *last = *first;
    return *end == '\0' && end != s.c_str();
  }
  const std::string tail = s.substr(dash + 1);
  *last = std::strtoull(tail.c_str(), &end, 10);
  return dash > 0 && !tail.empty() && *end == '\0' && *first <= *last;
}

void RunSeeds(bool mbim) {
  std::uint64_t first = 0, last = 0;
  ASSERT_TRUE(SeedRange(&first, &last)) << "APNORA_HOSTILE_SEEDS must be N or FIRST-LAST";
  std::vector<std::uint64_t> seeds = mbim ? kFoundMbim : kFoundSerial;
  for (std::uint64_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  int violations = 0;
  for (std::uint64_t seed : seeds) {
    std::vector<std::string> argv = {CARDSIM_BINARY, "--hostile", std::to_string(seed)};
    if (mbim) argv.push_back("--mbim");
    argv.insert(argv.end(), {"--", APNORA_BINARY});
    cardsim::ChildResult r = cardsim::RunChild(argv, {}, kRunLimitMs);
    // The testbed aborts when a program's event socket closes between its connect and its
    // send (the program ending as the card's removal is announced): the harness's fault,
    // rare, and not the run's. Such a seed runs once more.
    if (r.started && !r.timed_out && r.exit_status != 0 && r.exit_status != 1 &&
        (r.out + r.err).find("uevent_sender") != std::string::npos)
      r = cardsim::RunChild(argv, {}, kRunLimitMs);
    ASSERT_TRUE(r.started);
    // 0: the run held the invariant; 1: it did not (cardsim says why); anything else is
    // the harness failing, not the program.
    ASSERT_TRUE(!r.timed_out && (r.exit_status == 0 || r.exit_status == 1))
        << "cardsim itself failed on seed " << seed << "\n" << r.out << r.err;
    if (r.exit_status == 1) {
      ++violations;
      ADD_FAILURE() << r.out;
    }
  }
  ::testing::Test::RecordProperty("violations", violations);
  ::testing::Test::RecordProperty("seeds", static_cast<int>(seeds.size()));
}

TEST(HostileE2E, SerialCard) { RunSeeds(false); }
TEST(HostileE2E, MbimCard) { RunSeeds(true); }

}  // namespace
