#pragma once
// The runs the script options add: --list, --show, and a change told as a report (--json)
// or checked only (--dry-run); and the choice of the card every command-line run makes.
#include <cstdio>
#include <memory>

#include "app/CardList.h"
#include "app/ChangeRecord.h"
#include "app/ScriptOptions.h"

class CDevice;

// Chooses the card of a command-line run and copies its identity into `device` (made anew
// when --device names a card of the other transport). Without --device: the one card of
// the operator the device's transport finds; two or more are refused before anything is
// sent, with the list on `diagnostics` (5). With --device: the card it names, of either
// transport; a path naming no card gives 3, another operator's card 4. Otherwise 0, or 3
// when no card (none this system can reach) is found and 4 when none is the operator's.
int ChooseCommandLineCard(const ScriptOptions& script, std::unique_ptr<CDevice>& device,
                          CardInfo& chosen, std::FILE* diagnostics, std::string* reason = nullptr);

// --list: the operator's cards (the one --device names, when given) on `out`. Exit status
// 0 when at least one is listed, else 1 with the message of no card.
int RunListCommand(const ScriptOptions& script, std::FILE* out, std::FILE* diagnostics);

// --show's read: opens the device and reads context 16 and its auth entry into `record`
// (`read` set only on a whole read). The result as ApplyCommandLine's.
int ReadForShow(CDevice& device, ChangeRecord& record, std::FILE* diagnostics);

// What a --show, or a change with --json or --dry-run, prints on `out` once it has ended
// with `result`: the card and the settings as text, or one JSON document; a failure's
// message as a plain change prints it. `card` is null when none was chosen.
void ReportScriptRun(const ScriptOptions& script, const CardInfo* card, int result,
                     const ChangeRecord& record, std::FILE* out);
