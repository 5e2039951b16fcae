#pragma once
// Collects the card's answer to one AT command out of whatever pieces the port delivers.
// A USB serial port splits answers anywhere and the card puts network reports before,
// inside and after them, so no single read is ever an answer: bytes are cut into lines,
// each line is sorted (echo, unsolicited report, information line, final result) and the
// answer is complete only once a final result line has arrived whole. No I/O, no locks:
// the service feeds it from its reader thread under its own lock.
#include <cstddef>
#include <string>
#include <string_view>

#include "at/AtCommandLine.h"
#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"

namespace atjudge {

enum class LineKind {
  Echo,         // the command itself, sent back by a card with echo on
  Unsolicited,  // a report for something else (+CREG, ^RSSI, ^BOOT, RING, ...): dropped
  Information,  // part of the answer
  Final,        // OK, ERROR, +CME ERROR: ..., +CMS ERROR: ..., and the other final results
};

// How a complete line (without its line end) stands to the command in flight. Final
// results are FinalResultOfLine's among the command's own (atcmd::FinalsOf): a call's
// result to a read or write tells of something else and is a report. The command's
// prefix and its echo match in any letter case.
LineKind ClassifyLine(std::string_view line, std::string_view command);
// The same with the command's own final results already looked up (atcmd::FinalsOf).
LineKind ClassifyLine(std::string_view line, std::string_view command, atjudge::FinalSet finals);

class CAtAnswerAssembler {
 public:
  // Past this the answer is known to be cut; lines are still sorted, so the final result
  // still ends the exchange.
  static constexpr std::size_t kMaxAnswer = atcmd::kMaxAnswerBytes;

  // Arms for a new command; whatever was collected or half-received before is dropped.
  // A card answers its commands in order, once each: final results still owed to earlier
  // commands that timed out are theirs, and only the one after them is this command's.
  // With `own_prefix_settles` (a probe, whose prefix no other answer carries), an
  // information line with the command's own prefix shows the card has reached it: the
  // answers still owed are taken as lost.
  void Start(std::string_view command, bool own_prefix_settles = false);
  // Disarms: bytes fed from now on belong to no command; only the final results still
  // owed are counted off as they come.
  void Stop();
  // Disarms after a time-out: the command's final result, when it comes, is owed to it.
  void Owe();
  // Final results still owed to commands that timed out.
  unsigned Owed() const { return m_owed; }
  // Takes the next received bytes (NULs included). True once the answer is complete.
  bool Feed(std::string_view bytes);

  bool Armed() const { return m_armed; }
  bool Complete() const { return m_complete; }
  // The information lines, each ended by CR LF, then the final result line with its CR LF
  // once it came. Echo, reports and blank lines are not part of it.
  const std::string& Answer() const { return m_answer; }
  // Lines did not fit kMaxAnswer and were left out.
  bool Cut() const { return m_cut; }
  // Something other than line ends and blanks was fed behind the final result. Over a
  // byte stream that is the next report's start; where one message carries the whole
  // answer it makes the answer unreadable.
  bool MoreAfterFinal() const { return m_moreAfterFinal; }

 private:
  // Sorts one complete line (without its line end); `too_long` when it lost bytes.
  void EndLine(std::string_view line, bool too_long);
  void Append(std::string_view piece);

  std::string m_command;
  // The command's own final results, looked up once per command rather than per line.
  atjudge::FinalSet m_finals = atcmd::FinalsOf({});
  std::string m_line;
  std::string m_answer;
  bool m_armed = false;
  bool m_ownPrefixSettles = false;
  unsigned m_owed = 0;
  bool m_complete = false;
  bool m_cut = false;
  bool m_lineTooLong = false;
  bool m_moreAfterFinal = false;
  // Over the line being collected: a quoted string that runs over a line end keeps it going.
  QuoteScan m_quotes;
};

}  // namespace atjudge
