#pragma once
// What one command-line run did to the card, step by step, for a report of it: --json and
// --dry-run tell what was read, what was to be written and what the card holds after.
#include <string>

#include "apn/ApnSettings.h"
#include "apn/SettingsWriter.h"

struct ChangeRecord {
  // Asked for by the caller: stop once the values are checked, before anything is written.
  bool dry_run = false;

  bool read = false;  // `before` holds what the card reported
  ApnSettings before{};
  bool checked = false;  // `wanted` passed every check and is what is (or would be) written
  ApnSettings wanted{};
  bool written = false;  // `report` tells what the card holds after the writes
  WriteReport report;
  bool reset_tried = false;
  int reset_result = -1;
  // Why the run failed, as told on standard error: the first failure's reason, which is
  // what ended it. Empty while nothing failed or nothing is known beyond the message.
  std::string reason;
};
