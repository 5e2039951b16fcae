#pragma once
// The bytes a hostile card sends back to each command, as writes with pauses, with the
// plan's late answers held back and its strikes (hang-up, signal) placed at their byte.
// The same for both transports: the serial card hands it the answer's bytes, the MBIM
// card the messages that carry it.
#include <optional>
#include <string>
#include <vector>

#include "tools/cardsim/HostilePlan.h"

namespace cardsim {

struct HostileWrite {
  std::string bytes;
  int pause_ms = 0;  // before the bytes
  // After the bytes: the plan's signal strikes / the card leaves the bus (nothing after
  // this write goes out).
  int signal = 0;
  bool hangup = false;
};

class HostileStream {
 public:
  explicit HostileStream(HostilePlan plan) : m_plan(std::move(plan)) {}
  const HostilePlan& Plan() const { return m_plan; }

  // The writes for the answer to the k-th command (1 for the first); an answer held back
  // from an earlier command goes out first.
  std::vector<HostileWrite> Writes(int k, const std::string& bytes);
  // The card restarted: an answer it held back is gone with its memory.
  void Restarted() { m_held.clear(); }

  // What went to each command, for people reading a failed run.
  struct Sent {
    int command = 0;
    bool held_back = false;  // its own answer waits for the next command
    std::vector<HostileWrite> writes;
  };
  const std::vector<Sent>& Log() const { return m_log; }

 private:
  HostilePlan m_plan;
  std::string m_held;
  std::vector<Sent> m_log;
};

}  // namespace cardsim
