#include "apn/ChangeSequence.h"

#include <string.h>

#include "apn/ApnResult.h"
#include "apn/AtCommands.h"
#include "apn/Device.h"

ChangeRequest::~ChangeRequest() {
  for (auto& value : values)
    if (value) explicit_bzero(value->data(), value->size());
}

std::string RefusalLine(const ChangeRefusal& refusal) {
  switch (refusal.problem) {
    case ChangeProblem::None:
      break;
    case ChangeProblem::Input:
      return InputRefusalLine(refusal.input, FieldOf(refusal.field).option_tag);
    case ChangeProblem::NoAuthEntry: {
      const char* tag = FieldOf(InputField::AuthType).option_tag;
      std::string line = "the card has no authentication entry for context 16: give its type with ";
      for (int type = 0; type < kAuthTypeCount; ++type) {
        if (type > 0) line += type + 1 < kAuthTypeCount ? ", " : " or ";
        line += tag + std::to_string(type) + " (" + AuthTypeName(type) + ")";
      }
      return line;
    }
    case ChangeProblem::UnsendableStored:
      return std::string("the card's ") + refusal.stored +
             " holds a double quote, a backslash or a control character and cannot be written back";
  }
  return {};
}

ReadStep ReadCard(CDevice& device) {
  ReadStep step;
  step.settings = FreshSettings();
  step.result = device.ReadSettings(step.settings);
  return step;
}

ChangeRefusal CheckRequest(const ChangeRequest& request) {
  for (const SettingField& field : kSettingFields) {
    const auto& value = request[field.field];
    if (!value) continue;
    if (const InputRefusal refusal = CheckInput(field.field, *value))
      return {ChangeProblem::Input, field.field, refusal};
  }
  return {};
}

ApnSettings Overlay(const ApnSettings& card, const ChangeRequest& request) {
  ApnSettings wanted = card;
  PrepareNewContext(wanted.context);
  for (const SettingField& field : kSettingFields)
    if (const auto& value = request[field.field]) SetFieldValue(wanted, field, *value);
  return wanted;
}

ChangeRefusal CheckWanted(const ApnSettings& wanted) {
  // Without an entry on the card there is no type to keep, and any type written would be
  // one nobody chose.
  if (!HasAuthEntry(wanted.auth)) return {ChangeProblem::NoAuthEntry, InputField::AuthType};
  const char* stored = FindUnsendableField(wanted.context);
  if (!stored) stored = FindUnsendableField(wanted.auth);
  if (stored) return {ChangeProblem::UnsendableStored, InputField::Apn, {}, stored};
  return {};
}

WriteStep WriteWanted(CDevice& device, const ApnSettings& wanted, const ApnSettings& before) {
  WriteStep step;
  step.report = WriteSettingsChecked(device, wanted, before);
  // The card's own reason first, then what it holds.
  if (step.report.result != apn::kSuccess && !step.report.reason.empty()) step.lines.push_back(step.report.reason);
  for (std::string& line : DescribeReport(step.report, wanted, before)) step.lines.push_back(std::move(line));
  return step;
}

RestartStep RestartCard(CDevice& device) {
  RestartStep step;
  step.result = device.Reset();
  if (step.result == apn::kOutcomeUnknown)
    step.line = "the card holds the new settings but did not answer its restart: "
                "unplug it and plug it in again if it does not restart by itself";
  else if (step.result != apn::kSuccess)
    step.line = "the card holds the new settings but refused to restart: they take "
                "effect when it next starts";
  return step;
}

std::string StoppedBeforeRestartLine(const char* why, const WriteReport& report) {
  // Where the card is in a state the user did not see before, the report's lines already
  // name it.
  switch (report.holds) {
    case CardHolds::Asked:
      return std::string(why) +
             ": the card holds the new settings but was not restarted; they take effect when it next starts";
    case CardHolds::Earlier:
      return std::string(why) + ": the card holds its earlier settings";
    case CardHolds::Other:
    case CardHolds::Unknown:
      break;
  }
  return why;
}

std::string StoppedAtRestartLine(int restart_result) {
  return restart_result == apn::kSuccess ? "stopped by a signal: the card holds the new settings and is restarting"
                                         : "stopped by a signal";
}
