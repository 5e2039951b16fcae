#pragma once
// Keeping a password given on the command line out of sight: out of the process's own
// argument memory (which /proc/<pid>/cmdline shows to every user) and out of core dumps.
#include <cstddef>
#include <string_view>

// Where the password starts in an argument that /Pwd= decides; npos for any other.
std::size_t PasswordValueOffset(std::string_view arg);

// True when an argument gives a password (/Pwd=) or asks for one on standard input.
bool HoldsPasswordOption(int argc, const char* const* argv);

// Zeroes the value of every /Pwd= argument in place.
void ScrubPasswordArguments(int argc, char** argv);

// No core dump and no ptrace attach by other processes of the user from here on.
void KeepSecretsOutOfCoreDumps();
