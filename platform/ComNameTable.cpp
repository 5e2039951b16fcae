/*
 * Hands out COM numbers to device nodes and translates names back to nodes. NumberFor fills a map
 * from node to number and a vector whose index is the number minus one; the two grow together
 * under one mutex and nothing is removed, so a number stays valid once given. Lookups by COM name
 * or number do not assign anything. ParseComName and ComNameOf work on text alone and take no
 * lock.
 */
#include "platform/ComNameTable.h"

#include <cctype>

namespace platform {

template <>
ComNameTable& Overridable<ComNameTable>::Default() {
  static ComNameTable instance;
  return instance;
}

std::optional<int> ComNameTable::NumberFor(const std::string& node) {
  if (node.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_numbers.find(node);
  if (it != m_numbers.end()) return it->second;
  if (m_nodes.size() >= static_cast<std::size_t>(kMaxNumber)) return std::nullopt;
  m_nodes.push_back(node);
  // Taken after the push, so the first node gets 1 and sits at index 0.
  int number = static_cast<int>(m_nodes.size());
  m_numbers.emplace(node, number);
  return number;
}

std::string ComNameTable::NameFor(const std::string& node) {
  auto n = NumberFor(node);
  return n ? "COM" + std::to_string(*n) : std::string();
}

std::optional<int> ComNameTable::ParseComName(const std::string& com_name) {
  std::string s = com_name;
  if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
  // Four to six characters leave one to three for the digits, so n cannot overflow below.
  if (s.size() < 4 || s.size() > 6) return std::nullopt;
  if (std::toupper(static_cast<unsigned char>(s[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(s[2])) != 'M')
    return std::nullopt;
  // Refuses COM0 and padded forms such as COM01, so a number has one spelling apart from case and
  // prefix.
  if (s[3] == '0') return std::nullopt;
  int n = 0;
  for (std::size_t i = 3; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  if (n < 1 || n > kMaxNumber) return std::nullopt;
  return n;
}

std::optional<std::string> ComNameTable::NodeForNumber(int number) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (number < 1 || static_cast<std::size_t>(number) > m_nodes.size()) return std::nullopt;
  return m_nodes[static_cast<std::size_t>(number) - 1];
}

std::optional<std::string> ComNameTable::NodeFor(const std::string& com_name) const {
  auto n = ParseComName(com_name);
  if (!n) return std::nullopt;
  return NodeForNumber(*n);
}

namespace {

bool IsComText(const std::string& s) {
  if (s.size() < 4 || s.compare(0, 3, "COM") != 0) return false;
  for (std::size_t i = 3; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

std::optional<std::string> ComNameTable::ComNameOf(const std::string& friendly_name) {
  std::string name = friendly_name.substr(0, friendly_name.find_last_not_of(' ') + 1);
  if (!name.empty() && name.back() == ')') {
    std::size_t open = name.rfind('(');
    if (open == std::string::npos) return std::nullopt;
    // For "Modem (COM7)" the size is 12 and open is 6, so four characters from index 7 are taken:
    // COM7.
    std::string inner = name.substr(open + 1, name.size() - open - 2);
    if (IsComText(inner)) return inner;
    return std::nullopt;
  }
  if (IsComText(name)) return name;
  return std::nullopt;
}

}  // namespace platform
