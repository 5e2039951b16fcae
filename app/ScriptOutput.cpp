/*
 * Renders a card, its settings or a message either as text lines or as values in a JsonWriter the
 * caller owns. Both forms follow the same structure: the context and the authentication entry are
 * tested separately, and a part the card does not have is reported as missing rather than as empty
 * values. Field names come from the shared field table. The password's text is reduced to whether
 * it is empty before anything is output.
 */
#include "app/ScriptOutput.h"

#include "app/Messages.h"
#include "apn/ApnFields.h"
#include "apn/SettingsWriter.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"

namespace {

// Writes exactly one value, so it must follow a Key call just as String or Null would.
void NullOr(JsonWriter& json, const std::string& text) {
  if (text.empty())
    json.Null();
  else
    json.String(text);
}

}  // namespace

std::vector<std::string> CardTextLines(const CardInfo& card) {
  // Text output says "unknown" where the JSON form has null for the same empty node or USB path.
  const auto text = [](const std::string& s) { return s.empty() ? std::string("unknown") : platform::ShownText(s); };
  return {"name: " + platform::ShownQuoted(CardName(card)),
          std::string("transport: ") + TransportName(card.transport),
          std::string(NodeLabel(card.transport)) + ": " + text(card.node),
          "usb: " + text(card.usb_path)};
}

std::vector<std::string> SettingsTextLines(const ApnSettings& s, const std::string& prefix) {
  std::vector<std::string> lines;
  const auto line = [&](InputField field, const std::string& value) {
    lines.push_back(prefix + FieldOf(field).text_name + ": " + value);
  };
  // Quotes the stored value in its shown form; the JSON path passes the raw value on instead,
  // because JsonWriter does its own escaping.
  const auto quoted = [&](InputField field) { return platform::ShownStoredQuoted(FieldValue(s, FieldOf(field))); };
  // A secret is told as set or not set, never its text.
  const auto secret = [&](InputField field) { return FieldValue(s, FieldOf(field)).empty() ? "not set" : "set"; };
  // Without a defined context the PDP type line is left out altogether, so a reader of these lines
  // must not expect a fixed number of them.
  if (ContextDefined(s.context)) {
    line(InputField::Apn, quoted(InputField::Apn));
    lines.push_back(prefix + "pdp type: " + platform::ShownStoredQuoted(FieldText(s.context.pdp_type)));
  } else {
    line(InputField::Apn, "none (the card has no context 16)");
  }
  if (HasAuthEntry(s.auth)) {
    line(InputField::UserName, quoted(InputField::UserName));
    line(InputField::AuthType, std::to_string(s.auth.auth_type) + " (" + AuthTypeName(s.auth.auth_type) + ")");
    line(InputField::Password, secret(InputField::Password));
  } else {
    line(InputField::AuthType, "none (the card has no authentication entry for context 16)");
  }
  return lines;
}

void WriteCardJson(JsonWriter& json, const CardInfo& card) {
  json.BeginObject();
  json.Key("name").String(CardName(card));
  json.Key("transport").String(TransportName(card.transport));
  json.Key("node");
  NullOr(json, card.node);
  json.Key("usb_path");
  NullOr(json, card.usb_path);
  json.EndObject();
}

void WriteSettingsJson(JsonWriter& json, const ApnSettings& s) {
  json.BeginObject();
  json.Key("context");
  if (ContextDefined(s.context)) {
    json.BeginObject();
    json.Key("pdp_type").String(FieldText(s.context.pdp_type));
    json.Key(FieldOf(InputField::Apn).json_name).String(FieldValue(s, FieldOf(InputField::Apn)));
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("auth");
  if (HasAuthEntry(s.auth)) {
    json.BeginObject();
    // The second key is derived from the first: a field named "type" also gives "type_name", so
    // renaming the field in the table changes both keys.
    const std::string type = FieldOf(InputField::AuthType).json_name;
    json.Key(type).Number(s.auth.auth_type);
    json.Key(type + "_name").String(AuthTypeName(s.auth.auth_type));
    json.Key(FieldOf(InputField::UserName).json_name).String(FieldValue(s, FieldOf(InputField::UserName)));
    // True means a non-empty password is stored; the text itself never reaches the writer.
    json.Key(FieldOf(InputField::Password).json_name).Bool(!FieldValue(s, FieldOf(InputField::Password)).empty());
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
}

void WriteMessageJson(JsonWriter& json, int message, const std::string& reason) {
  json.BeginObject();
  json.Key("message").Number(message);
  // Converted from UTF-16 first, since the writer takes bytes and replaces whatever is not
  // well-formed UTF-8.
  json.Key("text").String(WideToAnsi(GetMessageText(message)));
  // The line standard error told, for a script that keeps only this object.
  json.Key("reason");
  NullOr(json, reason);
  json.EndObject();
}
