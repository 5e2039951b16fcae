#include "apn/InputCheck.h"

#include "apn/AtCommands.h"
#include "platform/CodePage.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsValidText(std::string_view value) {
  return value.empty() || !AnsiToWide(std::string(value)).empty();
}

InputRefusal CheckApnName(std::string_view apn) {
  if (apn.empty()) return {};
  for (char c : apn)
    if (!IsAsciiAlnum(c) && c != '-' && c != '.') return {InputProblem::ApnCharacter};
  if (apn.size() > kApnTextLimit) return {InputProblem::ApnTooLong, apn.size(), kApnTextLimit};
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = apn.find('.', begin);
    const std::string_view label = apn.substr(begin, dot == std::string_view::npos ? apn.npos : dot - begin);
    if (label.empty()) return {InputProblem::ApnEmptyLabel};
    if (label.size() > kApnLabelLimit) return {InputProblem::ApnLabelTooLong, label.size(), kApnLabelLimit};
    if (label.front() == '-' || label.back() == '-') return {InputProblem::ApnLabelEdge};
    if (dot == std::string_view::npos) return {};
    begin = dot + 1;
  }
}

}  // namespace

InputRefusal CheckInput(InputField field, std::string_view value) {
  if (!IsValidText(value)) return {InputProblem::NotText};
  const SettingField& row = FieldOf(field);
  switch (row.rule) {
    case InputRule::ApnName:
      // An APN's own rule is narrower than the card's field: letters, digits, hyphens and
      // dots hold no quote, backslash or control character, and 99 fit in the field.
      static_assert(kApnTextLimit < sizeof(PdpContext::apn));
      return CheckApnName(value);
    case InputRule::AuthType:
      return ParseAuthType(value) == kNoAuthEntry ? InputRefusal{InputProblem::NotAuthType} : InputRefusal{};
    case InputRule::CardText:
      break;
  }
  const std::size_t limit = row.width - 1;
  if (value.size() > limit) return {InputProblem::TooLong, value.size(), limit};
  if (value.find('"') != std::string_view::npos) return {InputProblem::Quote};
  if (value.find('\\') != std::string_view::npos) return {InputProblem::Backslash};
  if (!IsSendableText(value)) return {InputProblem::Control};
  return {};
}

std::string InputRefusalLine(const InputRefusal& refusal, const char* tag) {
  const std::string of = std::string("the value of ") + tag;
  switch (refusal.problem) {
    case InputProblem::None:
      return {};
    case InputProblem::NotText:
      return of + " is not valid text";
    case InputProblem::TooLong:
      return of + " is " + std::to_string(refusal.limit + 1) + " bytes or longer";
    case InputProblem::Quote:
    case InputProblem::Control:
      return of + " holds a double quote or a control character";
    case InputProblem::Backslash:
      return of + " holds a backslash";
    case InputProblem::ApnCharacter:
      return of + " is not an APN: only letters, digits and hyphens, in labels separated by dots";
    case InputProblem::ApnEmptyLabel:
      return of + " is not an APN: it has an empty label (a dot at an end or two dots in a row)";
    case InputProblem::ApnLabelTooLong:
      return of + " is not an APN: a label is " + std::to_string(refusal.length) + " characters long, at most " +
             std::to_string(refusal.limit) + " are allowed";
    case InputProblem::ApnLabelEdge:
      return of + " is not an APN: a label starts or ends with a hyphen";
    case InputProblem::ApnTooLong:
      return of + " is " + std::to_string(refusal.length) + " characters long, an APN has at most " +
             std::to_string(refusal.limit);
    case InputProblem::NotAuthType:
      return of + " is not one of 0 (none), 1 (PAP) and 2 (CHAP)";
  }
  return of + " is refused";
}
