#pragma once
// --help and --version: arguments without a tag, so no call that worked before changes
// meaning. Either one ends the run before anything else happens.
#include <string>
#include <vector>

enum class InfoRequest { None, Help, Version };

// The first of "--help" and "--version" standing as a whole argument after args[0]; a tag's
// value ("/APN=--help") is no request.
InfoRequest FindInfoRequest(const std::vector<std::string>& args);

// English, one screen, ending with a line end.
std::string UsageText();
// "apnora <version>" and a line end; the version is the build's project version.
std::string VersionText();
