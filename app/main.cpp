#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/PasswordProtection.h"
#include "app/TavoliAPNApp.h"
#include "at/ATServiceSelection.h"
#include "platform/TestSettings.h"

int main(int argc, char** argv) {
  // Before anything else: no run makes a core dump (what the card reports holds its stored
  // password, whatever the options), and the password leaves the argument memory.
  KeepSecretsOutOfCoreDumps();
  // The raw bytes: the tags are ASCII, so they are found even where a value is not valid
  // text, and that value is reported instead of dropped.
  std::vector<std::string> args(argv, argv + argc);
  ScrubPasswordArguments(argc, argv);
  // Before any thread reads the environment.
  for (const std::string& line : platform::SettleEnvironment())
    std::fprintf(stderr, "apnora: %s\n", line.c_str());
  CTavoliAPNApp app;
  int status = app.InitInstance(args);
  for (std::string& arg : args) WipeString(arg);
  // Joins the port layer's threads before static objects are destroyed under them.
  ReleaseATService();
  return status;
}
