// The hostile plan and the bytes it makes: the same seed gives the same card, the card can
// hold what it starts with, and however its answers are cut, delayed or decorated, each
// command still gets one final result, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/cardsim/HostileStream.h"

using namespace cardsim;

namespace {

std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::string Joined(const std::vector<HostileWrite>& writes) {
  std::string s;
  for (const auto& w : writes) s += w.bytes;
  return s;
}

TEST(HostilePlan, TheSameSeedGivesTheSamePlan) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    const HostilePlan a = MakeHostilePlan(seed, false), b = MakeHostilePlan(seed, false);
    EXPECT_EQ(a.Describe(), b.Describe());
    EXPECT_EQ(a.settings, b.settings);
    for (int k = 1; k < 12; ++k) {
      EXPECT_EQ(a.Answer(k).delay_ms, b.Answer(k).delay_ms);
      EXPECT_EQ(a.Answer(k).cuts, b.Answer(k).cuts);
    }
  }
  EXPECT_NE(MakeHostilePlan(1, false).Describe(), MakeHostilePlan(2, false).Describe());
}

// Whatever the seed draws, a card can store it and the program can be asked it.
TEST(HostilePlan, SettingsAndOptionsAreWhatACardHolds) {
  for (std::uint64_t seed = 0; seed < 500; ++seed) {
    const HostilePlan p = MakeHostilePlan(seed, seed % 2 == 1);
    // The settings text holds one entry a line: texts with line ends of their own (the
    // quoted-texts class) cannot pass through it, the card's listing carries them.
    const std::string text = SerializeSettings(p.settings);
    if (std::count(text.begin(), text.end(), '\n') ==
        static_cast<std::ptrdiff_t>(p.settings.contexts.size() + p.settings.auths.size())) {
      CardSettings read_back;
      ASSERT_TRUE(ParseSettings(text, &read_back)) << p.Describe();
      EXPECT_EQ(read_back, p.settings) << p.Describe();
    }
    const auto args = p.asked.Arguments();
    EXPECT_FALSE(args.empty()) << seed;
    for (const auto& a : args) EXPECT_EQ(a.find('"'), std::string::npos) << a;
  }
}

TEST(HostilePlan, DecoratedAnswersKeepTheirLinesAndOneFinalResult) {
  const std::vector<std::string> answers = {
      "\r\nOK\r\n",
      "ate0\r\r\nOK\r\n",
      "\r\n+CGDCONT: 16,\"IP\",\"a,b\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n",
      "\r\nERROR\r\n",
  };
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const HostilePlan p = MakeHostilePlan(seed, false);
    for (int k = 1; k < 8; ++k) {
      const AnswerPlan plan = p.Answer(k);
      for (const auto& answer : answers) {
        const std::string out = DecorateAnswer(plan, answer);
        EXPECT_EQ(Count(out, "OK\r\n") + Count(out, "ERROR\r\n"), 1u) << out;
        const std::string final_line = answer.substr(answer.rfind("\r\n", answer.size() - 3));
        EXPECT_NE(out.find(answer.substr(0, answer.size() - final_line.size())), std::string::npos) << out;
        const std::vector<Output> writes = CutIntoWrites(plan, out);
        std::string joined;
        for (const auto& w : writes) joined += w.bytes;
        EXPECT_EQ(joined, out);
        EXPECT_EQ(writes.front().pause_ms, plan.delay_ms);
      }
    }
  }
}

// Some seed holds an answer back: it goes out ahead of the next command's own answer.
TEST(HostileStream, ALateAnswerGoesOutBeforeTheNextOne) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const HostilePlan plan = MakeHostilePlan(seed, false);
    for (int k = 1; k < 8; ++k) {
      if (!plan.Answer(k).late || plan.Answer(k + 1).late) continue;
      HostilePlan quiet = plan;
      quiet.signal.reset();
      quiet.hangup.reset();
      HostileStream stream(quiet);
      for (int i = 1; i < k; ++i) stream.Writes(i, "");
      EXPECT_EQ(Joined(stream.Writes(k, "first")), "");
      EXPECT_EQ(Joined(stream.Writes(k + 1, "second")), "firstsecond");
      return;
    }
  }
  FAIL() << "no seed below 200 holds an answer back";
}

// A strike falls after exactly its share of the bytes; the signal before a hang-up at the
// same byte.
TEST(HostileStream, StrikesFallAtTheirByte) {
  HostilePlan plan = MakeHostilePlan(7, false);
  plan.hangup = Strike{3, 10};
  plan.signal = Strike{3, 10, 2};
  const std::string answer = "\r\n+CGDCONT: 16,\"IP\"\r\n\r\nOK\r\n";
  for (int k : {3}) {
    HostileStream stream(plan);
    stream.Writes(1, "");
    stream.Writes(2, "");
    const std::vector<HostileWrite> writes = stream.Writes(k, answer);
    std::string before;
    std::size_t i = 0;
    for (; i < writes.size() && !writes[i].signal; ++i) before += writes[i].bytes;
    ASSERT_LT(i + 1, writes.size());
    EXPECT_TRUE(writes[i + 1].hangup);
    // Held back or not, what went out before the strike is a prefix of what was due.
    const std::size_t due = plan.Answer(k).late ? 0 : answer.size();
    EXPECT_EQ(before.size(), 10 % (due + 1));
    EXPECT_EQ(before, answer.substr(0, before.size()));
  }
}

}  // namespace
