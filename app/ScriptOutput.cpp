#include "app/ScriptOutput.h"

#include "app/Messages.h"
#include "apn/SettingsWriter.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"

namespace {

bool HasAuthEntry(const AuthData& auth) { return auth.auth_type >= 0; }

void NullOr(JsonWriter& json, const std::string& text) {
  if (text.empty())
    json.Null();
  else
    json.String(text);
}

}  // namespace

const char* AuthTypeName(int type) {
  switch (type) {
    case 0: return "none";
    case 1: return "PAP";
    case 2: return "CHAP";
    default: return "unknown";
  }
}

std::vector<std::string> CardTextLines(const CardInfo& card) {
  const auto text = [](const std::string& s) { return s.empty() ? std::string("unknown") : platform::ShownText(s); };
  return {"name: " + platform::ShownQuoted(CardName(card)),
          std::string("transport: ") + TransportName(card.transport),
          std::string(NodeLabel(card.transport)) + ": " + text(card.node),
          "usb: " + text(card.usb_path)};
}

std::vector<std::string> SettingsTextLines(const ApnSettings& s, const std::string& prefix) {
  std::vector<std::string> lines;
  if (ContextDefined(s.context)) {
    lines.push_back(prefix + "apn: " + platform::ShownQuoted(FieldText(s.context.apn)));
    lines.push_back(prefix + "pdp type: " + platform::ShownQuoted(FieldText(s.context.pdp_type)));
  } else {
    lines.push_back(prefix + "apn: none (the card has no context 16)");
  }
  if (HasAuthEntry(s.auth)) {
    lines.push_back(prefix + "user name: " + platform::ShownQuoted(FieldText(s.auth.user_name)));
    lines.push_back(prefix + "auth type: " + std::to_string(s.auth.auth_type) + " (" +
                    AuthTypeName(s.auth.auth_type) + ")");
    lines.push_back(prefix + "password: " + (s.auth.password[0] ? "set" : "not set"));
  } else {
    lines.push_back(prefix + "auth type: none (the card has no authentication entry for context 16)");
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
    json.Key("apn").String(FieldText(s.context.apn));
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("auth");
  if (HasAuthEntry(s.auth)) {
    json.BeginObject();
    json.Key("type").Number(s.auth.auth_type);
    json.Key("type_name").String(AuthTypeName(s.auth.auth_type));
    json.Key("user_name").String(FieldText(s.auth.user_name));
    json.Key("password_set").Bool(s.auth.password[0] != '\0');
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
}

void WriteMessageJson(JsonWriter& json, int message) {
  json.BeginObject();
  json.Key("message").Number(message);
  json.Key("text").String(WideToAnsi(GetMessageText(message)));
  json.EndObject();
}
