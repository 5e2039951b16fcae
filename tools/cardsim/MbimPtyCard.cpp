/*
 * Opens a pseudo-terminal, hands its master side to the card to serve, and keeps the descriptor
 * until Stop or destruction.
 */
#include "tools/cardsim/MbimPtyCard.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace cardsim {

MbimPtyCard::MbimPtyCard(CardEngine engine, CardPhonebook phonebook)
    : m_card(std::move(engine), std::move(phonebook)) {}

MbimPtyCard::~MbimPtyCard() { Stop(); }

bool MbimPtyCard::Start() {
  if (m_master >= 0) return false;
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
      !m_card.Start(fd)) {
    close(fd);
    return false;
  }
  m_master = fd;
  m_slavePath = name;
  return true;
}

void MbimPtyCard::Stop() {
  // The card is stopped first, since it was given the descriptor closed below.
  m_card.Stop();
  if (m_master >= 0) close(m_master);
  m_master = -1;
}

}  // namespace cardsim
