#pragma once
// COM port names for tty nodes: "COMn" <-> /dev/ttyUSB2. A node keeps its number for the
// life of the process; numbers are handed out from COM1 upwards in the order nodes are
// first named, up to COM999 (a node met after that gets no name).
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Overridable.h"

namespace platform {

class ComNameTable {
 public:
  static constexpr int kMaxNumber = 999;

  // The number of the node, assigning the next free one on first sight; nothing when the
  // table is full or the node is empty.
  std::optional<int> NumberFor(const std::string& node);
  // "COMn" for the node, or empty.
  std::string NameFor(const std::string& node);
  // The node behind "COMn", "\\.\COMn" or "comn"; nothing when unknown.
  std::optional<std::string> NodeFor(const std::string& com_name) const;
  std::optional<std::string> NodeForNumber(int number) const;
  // Parses "COMn" / "\\.\COMn" (case-insensitive) into n (1..999); nothing otherwise.
  static std::optional<int> ParseComName(const std::string& com_name);
  // The "COMn" a port's friendly name ends with, as "(COMn)" (spaces may follow), or the
  // whole name when it is a bare "COMn"; nothing otherwise. Only the end counts: product
  // names such as "TELECOM Card" or "COMPACT LTE" carry "COM" without naming a port.
  static std::optional<std::string> ComNameOf(const std::string& friendly_name);

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::string, int> m_numbers;
  std::vector<std::string> m_nodes;  // index n-1 -> node
};

// The process-wide table; a test installs a fresh one with ComNames::Scope.
using ComNames = Overridable<ComNameTable>;

}  // namespace platform
