#include "app/TavoliAPNApp.h"

#include "app/CommandLine.h"
#include "app/DialogMode.h"
#include "device/Device.h"
#include "device/OSAdapt.h"

CTavoliAPNApp::CTavoliAPNApp() {
  switch (COSAdapt::GetOSType()) {
    case 9:
      m_pDevice = std::make_unique<CMBNDev>();
      break;
    case 8:
      m_pDevice = std::make_unique<CComDev>();
      break;
    default:
      break;
  }
}

CTavoliAPNApp::~CTavoliAPNApp() = default;

int CTavoliAPNApp::InitInstance(const std::vector<std::u16string>& args) {
  CommandLineOptions options;
  std::string printed;
  int parsed = ParseCommandLine(args, options, printed);
  if (!printed.empty()) {
    std::fputs(printed.c_str(), m_pOut);
    std::fflush(m_pOut);
  }
  if (parsed != 0) {
    RunDialogMode(m_pErr);
    return 0;
  }
  return RunCommandLine(options);
}

int CTavoliAPNApp::RunCommandLine(const CommandLineOptions& options) {
  int result = -1;
  if (FindCommandLineDevice(m_pDevice.get()) == 0) {
    result = ApplyCommandLine(m_pDevice.get(), options, m_pErr);
    PrintCommandLineFailure(result, m_pOut);
  }
  return result;
}
