// The APN operations of a device object: each one AT exchange over the process-wide AT
// service, with the answer judged into a result code (0, 5, 7, 16).
#include <cstdint>
#include <cstring>

#include "at/ATService.h"
#include "device/ATServiceSelection.h"
#include "device/ApnSettings.h"
#include "device/AtCommands.h"
#include "device/Device.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailed = 5;
constexpr int kBadContext = 7;
constexpr int kSimFailure = 16;

constexpr std::uint32_t kAnswerSize = 1024;
constexpr std::uint32_t kTimeoutMs = 30000;

bool InRange(std::int16_t cid) { return cid >= 1 && cid <= 16; }

// One exchange; true when the service delivered an answer. The answer is terminated within
// the buffer whatever the service left in it.
bool Exchange(const char* command, char (&answer)[kAnswerSize]) {
  std::memset(answer, 0, kAnswerSize);
  std::uint32_t length = kAnswerSize;
  CATService* service = GetATService();
  if (!service || service->SendATCommand(command, answer, &length, kTimeoutMs) != 0) return false;
  answer[kAnswerSize - 1] = '\0';
  return true;
}

}  // namespace

int CDevice::ReadSettings(ApnSettings& settings) {
  int r = ReadPdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return ReadAuthData(settings.auth);
}

int CDevice::ReadPdpContext(PdpContext& context, PdpContextExtra& extra) {
  if (!InRange(context.cid)) return kBadContext;
  char answer[kAnswerSize];
  if (!Exchange("AT+CGDCONT?", answer)) return kFailed;
  if (!IsReadAnswer(answer, "+CGDCONT:")) return kFailed;
  return ParseCgdcontResponse(answer, context, extra) ? kSuccess : kFailed;
}

int CDevice::ReadAuthData(AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  char answer[kAnswerSize];
  if (!Exchange("AT^AUTHDATA?", answer)) return kFailed;
  if (ContainsSimFailure(answer)) return kSimFailure;
  if (!IsReadAnswer(answer, "^AUTHDATA:")) return kFailed;
  return ParseAuthDataResponse(answer, auth) ? kSuccess : kFailed;
}

int CDevice::WriteSettings(const ApnSettings& settings) {
  int r = WritePdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return WriteAuthData(settings.auth);
}

int CDevice::WritePdpContext(const PdpContext& context, const PdpContextExtra& extra) {
  if (!InRange(context.cid)) return kBadContext;
  // A text that could end the command is refused before anything reaches the card.
  auto command = BuildCgdcontCommand(context, extra, extended_cgdcont);
  if (!command) return kFailed;
  char answer[kAnswerSize];
  if (!Exchange(command->c_str(), answer)) return kFailed;
  return ContainsOk(answer) ? kSuccess : kFailed;
}

int CDevice::WriteAuthData(const AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  auto command = BuildAuthDataCommand(auth);
  if (!command) return kFailed;
  char answer[kAnswerSize];
  if (!Exchange(command->c_str(), answer)) return kFailed;
  if (ContainsSimFailure(answer)) return kSimFailure;
  return ContainsOk(answer) ? kSuccess : kFailed;
}

int CDevice::Reset() {
  char answer[kAnswerSize];
  if (!Exchange("AT^RESET", answer)) return kFailed;
  return ContainsOk(answer) ? kSuccess : kFailed;
}
