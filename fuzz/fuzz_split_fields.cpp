// SplitFields on one answer line of arbitrary bytes. What it reads must read the same
// again once written back (the raw tokens joined by commas), and every view must lie
// inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "apn/AtCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<AnswerField> fields;
  std::string problem;
  const bool ok = SplitFields(line, fields, &problem);
  if (ok == !problem.empty()) std::abort();
  auto inside = [&](std::string_view v) {
    return v.empty() || (v.data() >= line.data() && v.data() + v.size() <= line.data() + line.size());
  };
  for (const auto& f : fields)
    if (!inside(f.text) || !inside(f.raw)) std::abort();
  if (!ok) return 0;
  std::string again;
  for (std::size_t i = 0; i < fields.size(); ++i) again += (i ? "," : "") + std::string(fields[i].raw);
  std::vector<AnswerField> reread;
  if (!SplitFields(again, reread) || reread.size() != fields.size()) {
    // A line of one empty field reads as no field at all.
    if (!(fields.size() == 1 && fields[0].raw.empty() && reread.empty())) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (reread[i].raw != fields[i].raw || reread[i].quoted != fields[i].quoted) std::abort();
  return 0;
}
