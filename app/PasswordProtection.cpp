/*
 * Finds the password inside an argument, wipes it there, and switches off core dumps for the
 * process.
 */
#include "app/PasswordProtection.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "app/CommandLine.h"
#include "apn/ApnFields.h"

std::size_t PasswordValueOffset(std::string_view arg) {
  std::size_t value_at = 0;
  const char* tag = FindOptionTag(arg, &value_at);
  return tag && std::strcmp(tag, FieldOf(InputField::Password).option_tag) == 0 ? value_at : std::string_view::npos;
}

void ScrubPasswordArguments(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i]; ++i) {
    std::size_t at = PasswordValueOffset(argv[i]);
    if (at == std::string_view::npos) continue;
    // The tag and the terminating zero stay. The wipe destroys the value in place, so it must be
    // copied out of argv beforehand.
    explicit_bzero(argv[i] + at, std::strlen(argv[i] + at));
  }
}

void KeepSecretsOutOfCoreDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}
