#pragma once
// The settings a person reads and sets, one row each: where the record keeps the value, how
// wide the card's field is, the rule a new value keeps, and what every front-end calls it
// (the command line's tag, the dialog's control and label, the names of --show and --json).
// A new setting is a new row here; the code that uses the rows needs no other edit for it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "apn/ApnSettings.h"

enum class InputField { Apn, UserName, Password, AuthType };

// The rule a value given for the field must keep (device/InputCheck.h).
enum class InputRule {
  ApnName,   // a dotted name of letters, digits and hyphens
  CardText,  // any text that fits and cannot end the command it goes into
  AuthType,  // one of the authentication types below, as its number
};

struct SettingField {
  InputField field;
  // The record's text; null for the authentication type, which is a number.
  char* (*text)(ApnSettings&);
  // Bytes of the card's field, terminator included; 0 for a number.
  std::size_t width;
  InputRule rule;
  const char* option_tag;  // the command line's "/APN="
  int dialog_control;      // the dialog's edit or combo box
  int caption_control;     // the dialog's label beside it
  int label;               // its text in the label table; 0: the dialog template's own
  const char* text_name;   // --show's "user name: ..."
  const char* json_name;   // --json's key
  bool secret;             // only ever told as set or not set
};

// In the order of InputField, which is also the order the command line looks for the tags.
inline constexpr SettingField kSettingFields[] = {
    {InputField::Apn, [](ApnSettings& s) { return s.context.apn; }, sizeof(PdpContext::apn),
     InputRule::ApnName, "/APN=", 1001, 1009, 0, "apn", "apn", false},
    {InputField::UserName, [](ApnSettings& s) { return s.auth.user_name; }, sizeof(AuthData::user_name),
     InputRule::CardText, "/Username=", 1002, 1010, 2, "user name", "user_name", false},
    {InputField::Password, [](ApnSettings& s) { return s.auth.password; }, sizeof(AuthData::password),
     InputRule::CardText, "/Pwd=", 1003, 1011, 3, "password", "password_set", true},
    {InputField::AuthType, nullptr, 0, InputRule::AuthType, "/Auth=", 1014, 1015, 7, "auth type", "type",
     false},
};
inline constexpr std::size_t kSettingFieldCount = std::size(kSettingFields);

constexpr const SettingField& FieldOf(InputField field) { return kSettingFields[static_cast<std::size_t>(field)]; }

// The field's text in `settings` up to its terminator; empty for the authentication type.
std::string_view FieldValue(const ApnSettings& settings, const SettingField& field);

// Sets the field from a value that keeps its rule (so it fits its width with the terminator).
void SetFieldValue(ApnSettings& settings, const SettingField& field, std::string_view value);

// The authentication types, numbered as the card numbers them; the dialog's combo box lists
// them in this order, its labels from kAuthTypeLabel on.
enum AuthType : std::int16_t { kAuthNone = 0, kAuthPap = 1, kAuthChap = 2 };
inline constexpr const char* kAuthTypeNames[] = {"none", "PAP", "CHAP"};
inline constexpr int kAuthTypeCount = static_cast<int>(std::size(kAuthTypeNames));
inline constexpr int kAuthTypeLabel = 8;

// The authentication type's name: "none", "PAP", "CHAP", or "unknown".
const char* AuthTypeName(int type);

// The type a value names: exactly one of "0", "1" and "2"; -1 for anything else.
int ParseAuthType(std::string_view value);

// The record of a card without an authentication entry for the context carries this type.
inline constexpr std::int16_t kNoAuthEntry = -1;

// Whether the card reported an authentication entry for the context.
constexpr bool HasAuthEntry(const AuthData& auth) { return auth.auth_type > kNoAuthEntry; }
