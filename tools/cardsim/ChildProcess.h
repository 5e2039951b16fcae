#pragma once
// Runs a program to its end with extra environment entries, collecting its output, its
// wall time and its peak memory.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cardsim {

struct ChildResult {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
  std::int64_t wall_us = 0;
  long max_rss_kb = 0;
};

// argv[0] is the program path. `env` entries ("NAME=value") are added to (or replace in)
// this process's environment; an entry "NAME" leaves NAME out of the child's. The child is killed after timeout_ms. Its standard input
// holds `stdin_text` (empty: /dev/null). `started` is told the child's process id once it
// runs (to signal it while it does).
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeout_ms, const std::string& stdin_text = {},
                     const std::function<void(int pid)>& started = {});

}  // namespace cardsim
