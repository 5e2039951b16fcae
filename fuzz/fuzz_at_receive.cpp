// Card bytes of any shape through the exchange's answer assembly and the reads that
// follow it. The same bytes split at any point, or fed one at a time, must give exactly
// the answer they give whole; a read of whatever comes out never builds a command that
// could end early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "at/AtCommandLine.h"
#include "at/AtAnswerAssembler.h"
#include "apn/ApnSettings.h"
#include "apn/AtCommands.h"

namespace {

struct Outcome {
  bool complete;
  bool cut;
  std::string answer;
  bool operator==(const Outcome&) const = default;
};

Outcome Assemble(const std::string& command, const std::vector<std::string_view>& pieces) {
  atjudge::CAtAnswerAssembler a;
  a.Start(command);
  for (auto piece : pieces) a.Feed(piece);
  return {a.Complete(), a.Cut(), a.Answer()};
}

void ReadBack(const std::string& answer) {
  std::vector<char> buffer(answer.begin(), answer.end());
  buffer.push_back('\0');
  std::vector<char> copy = buffer;
  PdpContext context{};
  context.cid = kApnContextId;
  PdpContextExtra extra{};
  bool extended = false;
  if (ParseCgdcontResponse(buffer.data(), context, extra, extended)) {
    auto command = BuildCgdcontCommand(context, extra, extended);
    if (command && command->find_first_of("\r\n") != std::string::npos) std::abort();
  }
  AuthData auth{};
  auth.cid = kApnContextId;
  if (ParseAuthDataResponse(copy.data(), auth)) {
    auto command = BuildAuthDataCommand(auth);
    if (command && command->find_first_of("\r\n") != std::string::npos) std::abort();
    if (auth.auth_type < -1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how much of the rest is the outstanding command.
  std::size_t command_size = data[0] % 32;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (command_size > rest.size()) command_size = rest.size();
  std::string command(rest.substr(0, command_size));
  std::string_view bytes = rest.substr(command_size);

  const Outcome whole = Assemble(command, {bytes});
  // Each line of the answer came from the bytes; a lone CR or LF line end becomes CR LF.
  if (whole.answer.size() > 2 * bytes.size() + 2) std::abort();
  // Every split point (bounded so one input stays quick), then byte by byte.
  std::size_t splits = bytes.size() <= 512 ? bytes.size() : 512;
  for (std::size_t at = 0; at <= splits; ++at)
    if (!(Assemble(command, {bytes.substr(0, at), bytes.substr(at)}) == whole)) std::abort();
  std::vector<std::string_view> singles;
  for (std::size_t i = 0; i < bytes.size(); ++i) singles.push_back(bytes.substr(i, 1));
  if (!(Assemble(command, singles) == whole)) std::abort();

  if (whole.complete) {
    // The final result is the answer's last line, and it is one.
    std::string_view a(whole.answer);
    if (a.size() < 2 || a.substr(a.size() - 2) != "\r\n") std::abort();
    if (!atjudge::FinalResultOfAnswer(whole.answer.c_str()) &&
        whole.answer.find('\0') == std::string::npos)
      std::abort();
  }
  ReadBack(whole.answer);
  return 0;
}
