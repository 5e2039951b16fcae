#include "tools/cardsim/HostileStream.h"

#include <algorithm>

namespace cardsim {
namespace {

// Puts a strike at `offset` bytes into the writes, cutting the write it falls in.
void PlaceStrike(std::vector<HostileWrite>& writes, std::size_t offset, const HostileWrite& strike) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::size_t size = writes[i].bytes.size();
    if (offset <= at + size) {
      HostileWrite rest{writes[i].bytes.substr(offset - at), 0};
      writes[i].bytes.resize(offset - at);
      writes.insert(writes.begin() + static_cast<std::ptrdiff_t>(i) + 1, strike);
      if (!rest.bytes.empty()) writes.insert(writes.begin() + static_cast<std::ptrdiff_t>(i) + 2, rest);
      return;
    }
    at += size;
  }
  writes.push_back(strike);
}

}  // namespace

std::vector<HostileWrite> HostileStream::Writes(int k, const std::string& bytes) {
  const AnswerPlan answer = m_plan.Answer(k);
  std::vector<HostileWrite> writes;
  std::string held;
  held.swap(m_held);
  if (!held.empty()) writes.push_back(HostileWrite{held});
  if (answer.late) {
    m_held = bytes;
  } else {
    for (auto& o : CutIntoWrites(answer, bytes)) writes.push_back(HostileWrite{std::move(o.bytes), o.pause_ms});
  }
  std::size_t total = 0;
  for (const auto& w : writes) total += w.bytes.size();
  const std::optional<Strike>& signal = m_plan.signal;
  const std::optional<Strike>& hangup = m_plan.hangup;
  // A signal at the same byte as the hang-up goes first: the program hears of both.
  if (hangup && hangup->command == k) {
    HostileWrite strike;
    strike.hangup = true;
    PlaceStrike(writes, StrikeOffset(*hangup, total), strike);
  }
  if (signal && signal->command == k) {
    HostileWrite strike;
    strike.signal = signal->signal;
    PlaceStrike(writes, StrikeOffset(*signal, total), strike);
  }
  // Nothing goes out after the card left the bus.
  auto gone = std::find_if(writes.begin(), writes.end(), [](const HostileWrite& w) { return w.hangup; });
  if (gone != writes.end()) writes.erase(gone + 1, writes.end());
  m_log.push_back(Sent{k, answer.late, writes});
  return writes;
}

}  // namespace cardsim
