#pragma once
// Text handling of the dialog's edits and status line: pure functions.
#include <cstddef>
#include <string>
#include <string_view>

#include "apn/InputCheck.h"
#include "platform/CommPort.h"
#include "platform/ModemManagerInhibitor.h"

// Leading and trailing white space removed (blanks, tabs, line ends and the ideographic
// space).
std::u16string TrimBlanks(const std::u16string& text);

// The edit text as it can go into the card's `field`: a refusal when it does not
// convert, does not fit, or breaks the field's rule (app/InputCheck.h).
InputRefusal EditTextToField(const std::u16string& text, InputField field, std::string& out);

// A text the card stores as its edit shows it: decoded from the Japanese Windows code page
// where it is not UTF-8, escaped where it does not decode (platform/ShownText.h).
std::u16string StoredTextForEdit(std::string_view stored);

// What an edit that was given `stored` sends for the card's `field`: the card's own bytes
// while the edit still holds the form it was shown in and that form is not the bytes
// themselves (a decoded or escaped text), so an untouched field goes back unchanged; else
// the edit text as EditTextToField takes it. Whether the kept bytes can be sent is the
// change sequence's check of what the card reported.
InputRefusal EditToField(const std::u16string& typed, std::string_view stored, InputField field,
                         std::string& out);

// The serial port's name for the status line: the friendly name from the first "PC UI"
// on, the whole name when it has none.
std::u16string PortNameForStatus(const char16_t* friendly_name);

// The status line's name of a found card: its friendly name (from "PC UI" on, for a serial
// port) with the Linux device node in the place of the made-up "(COMn)", or after it.
std::u16string CardNameForStatus(const char16_t* friendly_name, const char* dev_node, bool serial);

// A text for the status line or the message list in its shown form (platform/ShownText.h):
// the friendly name, device nodes and the system's answers come from outside.
std::u16string ShownForDialog(const std::u16string& text);

// Whether a device event at `event_path` concerns the card found at `card_path`: the
// device is the card's port or network function itself, or a device above it (its USB
// device). An empty path is nobody's.
bool IsDeviceOfCard(const std::string& event_path, const std::string& card_path);

// Why the card's port cannot be opened, in two parts: the fact for the status line, and the
// fact with what the user can do for the message list. Empty when nothing failed.
struct PortRefusalTexts {
  std::u16string status, advice;
};
PortRefusalTexts PortRefusalText(const platform::PortOpenRefusal& refusal);

// Where the icon of a minimised window is drawn: centred in the client area.
int IconOffset(int client, int icon);

// The status line while the dialog waits for ModemManager to finish probing the card.
std::u16string ModemManagerWaitText(int seconds);

// The status line when ModemManager keeps the card: what happened and what the user can do,
// in one line.
std::u16string ModemManagerRefusalText(platform::ModemManagerRefusal why);
