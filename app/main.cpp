#include <string>
#include <vector>

#include "app/TavoliAPNApp.h"
#include "device/ATServiceSelection.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  CTavoliAPNApp app;
  std::vector<std::u16string> args;
  args.reserve(static_cast<std::size_t>(argc));
  // An argument that is not valid text converts to an empty one and carries no option.
  for (int i = 0; i < argc; ++i) args.push_back(AnsiToWide(argv[i]));
  app.InitInstance(args);
  // Joins the port layer's threads before static objects are destroyed under them.
  ReleaseATService();
  return 0;
}
