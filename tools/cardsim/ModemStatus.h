#pragma once
// What the card says about itself as a modem: identity, SIM, registration, signal and the
// setup commands a modem manager sends while it probes and enables a port. The program's
// own commands are not among them.
#include <optional>
#include <string>

namespace cardsim {

// The answer (information lines and final result) to the upper-cased command line
// `upper`, or nothing when it is not one of these commands.
std::optional<std::string> ModemStatusAnswer(const std::string& upper);

}  // namespace cardsim
