#pragma once
// The two things both simulated cards do with the master side of their pty.
#include <cstddef>

namespace cardsim {

// A pty master cannot wait for a host to open the slave: while none has it open, the card
// looks again this often. At 20 ms a host's first command waited for the card's next look,
// and the wait (0 to 20 ms, by where the look fell) was most of what a benchmark measured.
constexpr int kNoHostPollMs = 1;

// The slave's line discipline must not echo or translate underneath the card.
void MakeRaw(int master_fd);
// Writes everything, retrying after interruptions; false when the host went away (the
// bytes are lost, as on a real line).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace cardsim
