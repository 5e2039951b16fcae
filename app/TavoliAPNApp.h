#pragma once
// The application object: owns the device object of the command-line path and decides at
// start-up between command-line mode and the dialog.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CDevice;
struct CommandLineOptions;
struct ScriptOptions;

class CTavoliAPNApp {
 public:
  // Creates the device object of the transport the OS type gives (port/Transport.h), or none.
  CTavoliAPNApp();
  ~CTavoliAPNApp();
  CTavoliAPNApp(const CTavoliAPNApp&) = delete;
  CTavoliAPNApp& operator=(const CTavoliAPNApp&) = delete;

  // The start-up step on the process's arguments (args[0] the program); returns the exit
  // status: 0 success (and the dialog), 1 failure, 2 after the /Auth= usage text. The
  // process ends either way.
  int InitInstance(const std::vector<std::string>& args);

  CDevice* GetDevice() const { return m_pDevice.get(); }
  // Where printed texts and diagnostics go (standard output and error by default), and
  // where --password-stdin reads (standard input by default).
  void SetStreams(std::FILE* out, std::FILE* err, std::FILE* in = stdin) {
    m_pOut = out;
    m_pErr = err;
    m_pIn = in;
  }

 private:
  int RunCommandLine(CommandLineOptions& options, const ScriptOptions& script);
  void Print(std::FILE* stream, const std::string& text);

  std::unique_ptr<CDevice> m_pDevice;
  std::FILE* m_pIn = stdin;
  std::FILE* m_pOut = stdout;
  std::FILE* m_pErr = stderr;
};
