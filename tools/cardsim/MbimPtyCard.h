#pragma once
// An MBIM card on a fresh pty, for in-process tests: the host opens SlavePath() with
// libmbim as if it were /dev/cdc-wdm0.
//
//   cardsim::MbimPtyCard card;            // or MbimPtyCard card(engine)
//   ASSERT_TRUE(card.Start());
//   mbim_device_new(g_file_new_for_path(card.SlavePath().c_str()), ...);
//   card->SetFault(cardsim::MbimFault::Unsupported);
#include <string>

#include "tools/cardsim/MbimCard.h"

namespace cardsim {

class MbimPtyCard {
 public:
  explicit MbimPtyCard(CardEngine engine = CardEngine(),
                       CardPhonebook phonebook = CardPhonebook::Sample());
  ~MbimPtyCard();
  MbimPtyCard(const MbimPtyCard&) = delete;
  MbimPtyCard& operator=(const MbimPtyCard&) = delete;

  // Opens a pty and starts serving its master side; false when no pty can be had.
  bool Start();
  // Stops the card and closes the master side (the host then sees the node hang up).
  void Stop();

  const std::string& SlavePath() const { return m_slavePath; }
  MbimCard& Card() { return m_card; }
  MbimCard* operator->() { return &m_card; }

 private:
  MbimCard m_card;
  int m_master = -1;
  std::string m_slavePath;
};

}  // namespace cardsim
