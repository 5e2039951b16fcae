/*
 * Runs the program from its arguments to its exit status. Requests for help or version are
 * answered first; then the arguments are parsed and checked, and exactly one path is taken: a
 * usage or option error, the card list, a command-line run, or the dialog. A command-line run
 * completes the options, chooses the card, holds ModemManager off while the card is in use,
 * releases it and only then reports. Passwords held in the options and in the change record are
 * wiped at the end of the paths that used them.
 */
#include "app/TavoliAPNApp.h"

#include <string.h>

#include "app/CommandLine.h"
#include "app/DialogMode.h"
#include "app/ScriptOptions.h"
#include "app/ScriptRun.h"
#include "app/Usage.h"
#include "apn/ApnResult.h"
#include "apn/Device.h"
#include "port/Transport.h"
#include "platform/ModemManagerInhibitor.h"
#include "platform/SystemServices.h"
#include "platform/TerminationCleanup.h"

CTavoliAPNApp::CTavoliAPNApp() : m_pDevice(MakeDevice(ChooseTransport())) {}

// Defined here, where CDevice is a complete type, as the owning pointer needs to delete it.
CTavoliAPNApp::~CTavoliAPNApp() = default;

int CTavoliAPNApp::InitInstance(const std::vector<std::string>& args) {
  switch (FindInfoRequest(args)) {
    case InfoRequest::Help:
      Print(m_pOut, UsageText());
      return kExitSuccess;
    case InfoRequest::Version:
      Print(m_pOut, VersionText());
      return kExitSuccess;
    case InfoRequest::None:
      break;
  }
  // Comes after help and version, so those still answer when this setting is wrong.
  if (std::string problem = platform::WindowsVersionSettingProblem(); !problem.empty()) {
    Print(m_pErr, "apnora: " + problem + "\n");
    return kExitFailure;
  }
  CommandLineOptions options;
  ScriptOptions script;
  std::string printed, problem;
  // A result of 0 is taken below to mean that a setting to change was given.
  int parsed = ParseCommandLine(args, options, printed);
  Print(m_pOut, printed);
  int status = kExitSuccess;
  // The order of these tests matters: each error is settled before any branch that could reach a
  // card. Text printed by the parser already explains the problem, so only the status is set.
  if (!printed.empty()) {
    status = kExitUsage;
  } else if (!ParseScriptOptions(args, script, problem) ||
             (script.Any() && !CheckScriptOptions(script, parsed == 0, problem))) {
    Print(m_pErr, "apnora: " + problem + "\n");
    status = kExitFailure;
  } else if (std::string unknown = UnknownOptionLine(args);
             !unknown.empty() && (parsed == 0 || script.Any())) {
    // Nothing is done on a run that was not understood: a mistyped --dry-run would write.
    Print(m_pErr, "apnora: " + unknown + "\n");
    status = kExitUsage;
  } else if (script.list) {
    status = RunListCommand(script, m_pOut, m_pErr);
  } else if (parsed == 0 || script.show) {
    status = RunCommandLine(options, script);
  } else {
    // With neither a change nor a script option, an unknown argument does not stop the run; its
    // line is handed to the dialog mode.
    status = RunDialogMode(m_pErr, UnknownOptionLine(args));
  }
  WipeString(options.password);
  return status;
}

int CTavoliAPNApp::RunCommandLine(CommandLineOptions& options, const ScriptOptions& script) {
  std::string problem;
  CardInfo card;
  ChangeRecord record;
  record.dry_run = script.dry_run;
  // Done before a card is chosen, so incomplete options end the run without any device access.
  if (!CompleteCommandLineOptions(options, m_pIn, problem)) {
    Print(m_pErr, "apnora: " + problem + "\n");
    record.reason = problem;
    // Refused as an unsendable value is.
    if (script.json)
      ReportScriptRun(script, nullptr, apn::kFailed, record, m_pOut);
    else
      PrintCommandLineFailure(apn::kFailed, m_pOut);
    return kExitFailure;
  }
  int result = ChooseCommandLineCard(script, m_pDevice, card, m_pErr, &record.reason);
  const bool chosen = result == 0;
  if (chosen) {
    // Declared before the cleanup, which refers to it: locals are destroyed in reverse order, so
    // the inhibitor outlives the cleanup.
    platform::CModemManagerInhibitor inhibitor;
    // Released however the run ends: done, failed, or told to stop while the card is in use
    // or while ModemManager is waited for.
    platform::CTerminationCleanup cleanup([&inhibitor] { ReleaseCard(inhibitor); });
    if (!KeepModemManagerOffForCommandLine(*m_pDevice, inhibitor, m_pErr)) {
      result = -1;  // ModemManager keeps the card: it was not touched
      record.reason = inhibitor.Problem();
    }
    else if (script.show)
      result = ReadForShow(*m_pDevice, record, m_pErr);
    else
      result = ApplyCommandLine(m_pDevice.get(), options, m_pErr, &record);
    // The card is given back before the report, so slow output does not keep ModemManager waiting.
    ReleaseCard(inhibitor);
  }
  if (script.show || script.json || script.dry_run)
    ReportScriptRun(script, chosen ? &card : nullptr, result, record, m_pOut);
  else
    PrintCommandLineFailure(result, m_pOut);
  // The password the card reported, and the one asked for, go no further.
  for (ApnSettings* s : {&record.before, &record.wanted, &record.report.now})
    explicit_bzero(s, sizeof *s);
  for (ApnSettings& s : record.report.may_hold) explicit_bzero(&s, sizeof s);
  return CommandLineExitStatus(result);
}

void CTavoliAPNApp::Print(std::FILE* stream, const std::string& text) {
  if (!stream || text.empty()) return;
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}
