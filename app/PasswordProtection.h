#pragma once
// Keeping passwords out of sight: the one given on the command line out of the process's own
// argument memory (which /proc/<pid>/cmdline shows to every user), and every one the
// process holds (given, or read from the card) out of core dumps.
#include <cstddef>
#include <string_view>

// Where the password starts in an argument that /Pwd= decides; npos for any other.
std::size_t PasswordValueOffset(std::string_view arg);

// Zeroes the value of every /Pwd= argument in place.
void ScrubPasswordArguments(int argc, char** argv);

// No core dump and no ptrace attach by other processes of the user from here on.
void KeepSecretsOutOfCoreDumps();
