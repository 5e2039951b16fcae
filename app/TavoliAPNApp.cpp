#include "app/TavoliAPNApp.h"

#include "app/CommandLine.h"
#include "app/DialogMode.h"
#include "app/Usage.h"
#include "device/ApnResult.h"
#include "device/Device.h"
#include "device/Transport.h"
#include "platform/ModemManagerInhibitor.h"
#include "platform/TerminationCleanup.h"

CTavoliAPNApp::CTavoliAPNApp() : m_pDevice(MakeDevice(ChooseTransport())) {}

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
  CommandLineOptions options;
  std::string printed;
  int parsed = ParseCommandLine(args, options, printed);
  Print(m_pOut, printed);
  int status = kExitSuccess;
  if (parsed == 0) {
    status = RunCommandLine(options);
  } else if (!printed.empty()) {
    status = kExitUsage;
  } else {
    status = RunDialogMode(m_pErr);
  }
  WipeString(options.password);
  return status;
}

int CTavoliAPNApp::RunCommandLine(CommandLineOptions& options) {
  std::string problem;
  if (!CompleteCommandLineOptions(options, m_pIn, problem)) {
    Print(m_pErr, "apnora: " + problem + "\n");
    PrintCommandLineFailure(apn::kFailed, m_pOut);  // refused as an unsendable value is
    return kExitFailure;
  }
  int result = FindCommandLineDevice(m_pDevice.get());
  if (result == 0) {
    platform::CModemManagerInhibitor inhibitor;
    // Released however the run ends: done, failed, or told to stop while the card is in use
    // or while ModemManager is waited for.
    platform::CTerminationCleanup cleanup([&inhibitor] { ReleaseCard(inhibitor); });
    if (KeepModemManagerOffForCommandLine(*m_pDevice, inhibitor, m_pErr))
      result = ApplyCommandLine(m_pDevice.get(), options, m_pErr);
    else
      result = -1;  // ModemManager keeps the card: it was not touched
    ReleaseCard(inhibitor);
  }
  PrintCommandLineFailure(result, m_pOut);
  return CommandLineExitStatus(result);
}

void CTavoliAPNApp::Print(std::FILE* stream, const std::string& text) {
  if (!stream || text.empty()) return;
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}
