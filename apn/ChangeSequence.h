#pragma once
// The one way a change reaches the card, for the command line and the dialog alike: read,
// overlay, check, write with its read-back, restart. Each step returns its result and,
// when it refuses or fails, why; the front-ends only tell the outcome, so a refusal reads
// the same in all of them.
#include <optional>
#include <string>
#include <vector>

#include "apn/ApnFields.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/InputCheck.h"
#include "apn/SettingsWriter.h"

class CDevice;

// A change asked for: each setting given or left as the card has it. The values are as a
// person gave them (the authentication type as its number, "0" to "2"); the request wipes
// them when it goes.
struct ChangeRequest {
  std::optional<std::string> values[kSettingFieldCount];

  std::optional<std::string>& operator[](InputField field) { return values[static_cast<std::size_t>(field)]; }
  const std::optional<std::string>& operator[](InputField field) const {
    return values[static_cast<std::size_t>(field)];
  }
  ChangeRequest() = default;
  ChangeRequest(const ChangeRequest&) = default;
  ChangeRequest& operator=(const ChangeRequest&) = default;
  ~ChangeRequest();
};

enum class ChangeProblem {
  None,
  Input,             // a given value breaks its field's rule (`field`, `input`)
  NoAuthEntry,       // the card has no authentication entry and no type was given
  UnsendableStored,  // a value the card reported cannot be written back (`stored`)
};

struct ChangeRefusal {
  ChangeProblem problem = ChangeProblem::None;
  InputField field = InputField::Apn;
  InputRefusal input;
  const char* stored = nullptr;  // the record's name of the field ("apn", "plmn")
  explicit operator bool() const { return problem != ChangeProblem::None; }
};

// The refusal in one English line (no line end), naming the option to give where one helps.
std::string RefusalLine(const ChangeRefusal& refusal);

struct ReadStep {
  apn::Status result;  // with the card's reason
  ApnSettings settings{};
};

// Reads context 16 and its authentication entry. Its texts are the card's bytes, whatever
// their encoding: they go back as they came unless a value is given over them.
ReadStep ReadCard(CDevice& device);

// Whether each given value keeps its field's rule; checked before the card is touched.
ChangeRefusal CheckRequest(const ChangeRequest& request);

// What the card holds with the given values over it, ready to be written: a context the
// card does not have gets what a new one needs.
ApnSettings Overlay(const ApnSettings& card, const ChangeRequest& request);

// Whether `wanted` can be written: it has an authentication type, and what the card itself
// reported (and goes back unchanged) is sendable too.
ChangeRefusal CheckWanted(const ApnSettings& wanted);

struct WriteStep {
  WriteReport report;
  // Why the write failed (the card's own reason), then what the card holds when that is
  // neither what was asked nor what it held (no program prefix): for the user, wherever the
  // front-end tells its outcome.
  std::vector<std::string> lines;
};

// Writes `wanted` over `before` (what the card reported) and reads the card back.
WriteStep WriteWanted(CDevice& device, const ApnSettings& wanted, const ApnSettings& before);

struct RestartStep {
  apn::Status result;
  std::string line;  // why the card holds the settings but did not restart; empty on success
};

// Restarts the card once it holds the new settings.
RestartStep RestartCard(CDevice& device);

// The closing line when the run is stopped (`why`: "stopped by a signal", "the window was
// closed") once the write has ended and before the restart: what the card was left holding.
std::string StoppedBeforeRestartLine(const char* why, const WriteReport& report);

// The closing line when a signal stopped the run during the restart.
std::string StoppedAtRestartLine(int restart_result);
