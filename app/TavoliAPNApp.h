#pragma once
// The application object: owns the device object of the command-line path and decides at
// start-up between command-line mode and the dialog.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CDevice;
struct CommandLineOptions;

class CTavoliAPNApp {
 public:
  // Creates the device object by OS type: CMBNDev on 9, CComDev on 8, none otherwise.
  CTavoliAPNApp();
  ~CTavoliAPNApp();
  CTavoliAPNApp(const CTavoliAPNApp&) = delete;
  CTavoliAPNApp& operator=(const CTavoliAPNApp&) = delete;

  // The start-up step. In command-line mode returns ApplyCommandLine's result (or -1);
  // otherwise 0, the process ends either way.
  int InitInstance(const std::vector<std::u16string>& args);

  CDevice* GetDevice() const { return m_pDevice.get(); }
  // Where printed texts and diagnostics go (standard output and error by default).
  void SetStreams(std::FILE* out, std::FILE* err) {
    m_pOut = out;
    m_pErr = err;
  }

 private:
  int RunCommandLine(const CommandLineOptions& options);

  std::unique_ptr<CDevice> m_pDevice;
  std::FILE* m_pOut = stdout;
  std::FILE* m_pErr = stderr;
};
