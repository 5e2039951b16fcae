#pragma once
// --help and --version: arguments without a tag, so no call that worked before changes
// meaning. Either one ends the run before anything else happens.
#include <string>
#include <vector>

inline constexpr char kHelpOption[] = "--help";
inline constexpr char kVersionOption[] = "--version";

enum class InfoRequest { None, Help, Version };

// The first of "--help" and "--version" standing as a whole argument after args[0]; a tag's
// value ("/APN=--help") is no request.
InfoRequest FindInfoRequest(const std::vector<std::string>& args);

// English, one screen, ending with a line end.
std::string UsageText();
// "apnora <version>" and a line end; the version is the build's project version.
std::string VersionText();

// Outside the dialog every argument must be one of the program's: an argument that carries
// no setting's tag and is none of the whole-argument options (the path after --device
// counts as its value). One line (no "apnora: ", no line end) naming the first that is
// not, with the right spelling when it differs only in letter case; empty when all are.
std::string UnknownOptionLine(const std::vector<std::string>& args);
