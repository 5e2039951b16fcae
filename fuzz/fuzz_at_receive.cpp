// Card answers of any shape through the receive path of the serial AT service: the
// callback, the chunk judgement and the prefix derivation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "at/ATComService.h"
#include "at/ATResponseJudge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CATComService* service = [] {
    auto* s = new CATComService(nullptr);
    g_pATService = s;
    return s;
  }();
  if (size == 0) return 0;
  // First byte: how much of the rest is the outstanding command.
  std::size_t command_size = data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (command_size > rest.size()) command_size = rest.size();
  std::string command(rest.substr(0, command_size));
  std::string_view chunk = rest.substr(command_size);

  atjudge::Judgement j = atjudge::JudgeChunk(chunk, command);
  if (j.verdict == atjudge::Verdict::Answer && j.answer.size() > chunk.size()) std::abort();
  if (j.verdict == atjudge::Verdict::Error && j.answer != "ERROR") std::abort();
  std::string prefix = atjudge::ExpectedPrefix(command);
  if (!command.empty() && (prefix.size() > command.size() + 1 || prefix.back() != ':')) std::abort();
  std::string line = atjudge::BuildCommandLine(command);
  if (line.size() > command.size() + 2) std::abort();

  ATComReceiveCallback(chunk.data(), static_cast<std::int32_t>(chunk.size()));
  service->OnReceive(std::string(chunk));
  return 0;
}
