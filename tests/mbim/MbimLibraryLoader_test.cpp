// How the program reaches the MBIM library it does not link: the shared library loads by
// name with both entry points, and a library that is missing or lacks an entry point is a
// failure that says which, after which the MBIM AT service opens nothing and sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "at/ATMBNService.h"
#include "at/MbimLibrary.h"

namespace {

TEST(MbimLibraryLoader, LoadsTheBuiltLibraryAndRefusesOnesThatCannotServe) {
  struct Case {
    const char* name;
    bool loads;
    const char* problem;  // a part of the problem text
  } cases[] = {
      {APNORA_MBIM_LIBRARY_FILE, true, ""},
      {"libapnora-mbim-missing.so.1", false, "libapnora-mbim-missing.so.1 cannot be loaded"},
      // A library of another interface: loads, but has neither entry point.
      {OTHER_LIBRARY_FILE, false, "lacks GetDeviceInstance"},
  };
  for (const auto& c : cases) {
    MbimLibraryEntryPoints entry_points;
    std::string problem;
    EXPECT_EQ(LoadMbimLibrary(c.name, entry_points, problem), c.loads) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_EQ(entry_points.GetDeviceInstance != nullptr, c.loads) << c.name;
    EXPECT_EQ(entry_points.ReleaseDeviceInstance != nullptr, c.loads) << c.name;
  }
  EXPECT_EQ(std::string(MbimLibraryName()), "libapnora-mbim.so." APNORA_MBIM_SOVERSION);
}

// The program found an MBIM card but the library is not there.
class MissingLibrary : public IMbimLibrary {
 public:
  const MbimLibraryEntryPoints* EntryPoints() override { return nullptr; }
};

TEST(MbimLibraryLoader, WithoutTheLibraryTheMbimServiceOpensAndSendsNothing) {
  MissingLibrary missing;
  MbimLibrary::Scope scope(missing);
  {
    CATMBNService service;
    g_pATService = &service;
    EXPECT_FALSE(service.Open(u"Korvex Mobile Broadband"));
    char answer[64] = "untouched";
    std::uint32_t length = sizeof answer;
    EXPECT_EQ(service.SendATCommand("AT+CGDCONT?", answer, &length, 1000), AT_NO_TRANSPORT);
    EXPECT_STREQ(answer, "untouched");
    service.Close();
    g_pATService = nullptr;
  }
  EXPECT_EQ(g_pMbnDeviceManager.load(), nullptr);
}

}  // namespace
