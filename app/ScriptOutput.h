#pragma once
// How --show, --list, --dry-run and --json print a card and its settings: pure functions,
// text in "key: value" lines (texts quoted in their shown form, platform/ShownText.h, so a
// card's control characters never reach the terminal), or parts of one JSON document. A
// password is only ever told as set or not set.
#include <string>
#include <vector>

#include "app/CardList.h"
#include "app/JsonWriter.h"
#include "apn/ApnFields.h"
#include "apn/ApnSettings.h"

// "name: ...", "transport: ...", "port: ..." (or "control node: ..."), "usb: ...".
std::vector<std::string> CardTextLines(const CardInfo& card);

// "apn: ...", "pdp type: ...", "user name: ...", "auth type: ...", "password: set|not set",
// each behind `prefix`; a context or auth entry the card does not have is said so.
std::vector<std::string> SettingsTextLines(const ApnSettings& settings, const std::string& prefix = "");

// {"name","transport","node","usb_path"}; empty texts as null.
void WriteCardJson(JsonWriter& json, const CardInfo& card);

// {"context": {"pdp_type","apn"} | null, "auth": {"type","user_name","password_set"} | null}
void WriteSettingsJson(JsonWriter& json, const ApnSettings& settings);

// {"message": code, "text": the message's text, "reason": why (the line standard error told)
// or null} for a message code.
void WriteMessageJson(JsonWriter& json, int message, const std::string& reason = {});
