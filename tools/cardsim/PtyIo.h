#pragma once
// The two things both simulated cards do with the master side of their pty.
#include <cstddef>

namespace cardsim {

// The slave's line discipline must not echo or translate underneath the card.
void MakeRaw(int master_fd);
// Writes everything, retrying after interruptions; false when the host went away (the
// bytes are lost, as on a real line).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace cardsim
