#pragma once
// Text handling of the dialog's edits and status line: pure functions.
#include <cstddef>
#include <string>

#include "platform/ModemManagerInhibitor.h"

// Leading and trailing white space removed (blanks, tabs, line ends and the ideographic
// space).
std::u16string TrimBlanks(const std::u16string& text);

// The edit text as it can go into a card field of `field_size` bytes with its
// terminator: false when it does not convert, does not fit, or holds a character that
// would end or break the AT command (double quote, backslash, control character).
bool EditTextToField(const std::u16string& text, std::size_t field_size, std::string& out);

// The serial port's name for the status line: the friendly name from the first "PC UI"
// on, the whole name when it has none.
std::u16string PortNameForStatus(const char16_t* friendly_name);

// Where the icon of a minimised window is drawn: centred in the client area.
int IconOffset(int client, int icon);

// The status line while the dialog waits for ModemManager to finish probing the card.
std::u16string ModemManagerWaitText(int seconds);

// The status line when ModemManager keeps the card: what happened and what the user can do,
// in one line.
std::u16string ModemManagerRefusalText(platform::ModemManagerRefusal why);
