// mbimphonebook against the simulated MBIM card presented with umockdev: what a person
// sees, and the exit status a script sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The card is picked by this name, so it has to match the one the simulated card shows.
const std::string kCard = "Korvex LTE Data Card - Mobile Broadband Interface";

// The status is the exit code, or -1 if the shell could not be started or did not exit normally.
struct ToolRun {
  int status;
  std::string output;
};

// The tool's commands, one after another in one shell, while the card is plugged in.
ToolRun WithCard(const std::string& cardOptions, const std::string& commands) {
  // The whole script stands in double quotes further down, so single quotes can be used here and
  // in the commands, but double quotes cannot.
  const std::string tool = std::string("'") + MBIMPHONEBOOK_BINARY + "' --card '" + kCard + "' --wait 5 ";
  std::string script;
  // Cuts the list at each semicolon and puts the tool with its options before each part:
  // "config;list" becomes two runs joined by &&, so a failing command stops those after it. A
  // semicolon can therefore not be part of a text.
  for (std::size_t at = 0, next; at < commands.size(); at = next + 1) {
    next = commands.find(';', at);
    if (next == std::string::npos) next = commands.size();
    if (!script.empty()) script += " && ";
    script += tool + commands.substr(at, next - at);
  }
  // Error output is merged in, because the tests look for the failure messages in the same string.
  const std::string line = std::string("'") + CARDSIM_BINARY + "' --mbim --timeout-ms 60000 " + cardOptions +
                           " -- /bin/sh -c \"" + script + "\" 2>&1";
  ToolRun run{-1, {}};
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(MbimPhonebookTool, ListsWritesAndDeletesTheCardsPhonebook) {
  // The commands share one card, so each sees what the former did. The count of 3 used is taken
  // before the writes; the write without an index lands in place 3, and the final list shows the
  // result.
  ToolRun run = WithCard("", "config;write 0120444444 '\u9234\u6728 \u4e00\u90ce';write --index 9 123 AB;delete 1;list");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("entries: 3 used of 20"), std::string::npos) << run.output;
  // Searches the output of the whole run, not just the list.
  EXPECT_EQ(run.output.find("Office"), std::string::npos) << "entry 1 was deleted\n" << run.output;
  EXPECT_NE(run.output.find("2\t09012345678\t\u5c71\u7530\u82b1\u5b50\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("3\t0120444444\t\u9234\u6728 \u4e00\u90ce\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("9\t123\tAB\n"), std::string::npos) << run.output;
}

TEST(MbimPhonebookTool, QueriesTheSimToolkitSupport) {
  ToolRun run = WithCard("", "stk-envelope");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("FF 0F 00 00"), std::string::npos) << run.output;
}

// Both halves matter: a script needs the non-zero status, a person the message. Wrong offsets and
// a cut answer have to end in the same error, 0x80004005, while a refusal by the card shows the
// card's own failure.
TEST(MbimPhonebookTool, FailuresExitNonZeroWithAReason) {
  struct Case {
    const char* card;
    const char* command;
    const char* message;
  } cases[] = {
      {"--fault phonebook-failure", "list", "the card refused the phonebook read (0x8007001F)"},
      {"--fault phonebook-bad-offsets", "list", "could not be read (0x80004005)"},
      {"--fault phonebook-cut-short", "list", "could not be read (0x80004005)"},
      {"--phonebook full", "write 1 A", "the card refused the entry"},
      {"", "delete x", "usage:"},
  };
  for (const Case& c : cases) {
    ToolRun run = WithCard(c.card, c.command);
    EXPECT_NE(run.status, 0) << c.card << " " << c.command;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.card << " " << c.command << "\n" << run.output;
  }
  // Here the tool has no card to find and must give up by itself, long before the simulator's
  // limit of 60 s.
  ToolRun missing = WithCard("--no-card", "list");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("cannot open the card"), std::string::npos) << missing.output;
}

}  // namespace
