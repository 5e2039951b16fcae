/*
 * Enumerates the cards the device managers find, describes each as a CardInfo, and matches a path
 * a person typed against such a record. CardFromPlace builds the record; NamesCard, CardHolders
 * and CardLine then work from it and go to the file system only to follow links or to stat and
 * open the node. An empty node or USB path means it could not be told. No list is kept here
 * between calls, so each FindCards call enumerates with fresh managers.
 */
#include "app/CardList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/JsonWriter.h"
#include "discovery/DevMgr.h"
#include "platform/AcceptedIdentities.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"

namespace {

// "1-2:1.0", "3-1.4.2:2.12": a USB port path, a colon, a configuration and interface.
bool IsInterfaceComponent(std::string_view part) {
  // Only the part before the first colon is judged: "1-2:1.0" passes on "1-2". What follows the
  // colon is not looked at.
  std::size_t colon = part.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view port = part.substr(0, colon);
  if (port.find('-') == std::string_view::npos) return false;  // PCI "0000:00:14.0" has none
  for (char c : port)
    if (!(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  return true;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path with its links followed (at most 8, as a person's /sys/bus/usb/devices/1-2 or
// /dev/serial/by-id/... are one or two), ".." taken lexically as sysfs and /dev links
// mean it; empty when it is no link at all.
std::string FollowLinks(const std::string& path) {
  // A relative target is joined to the directory of the link: /sys/bus/usb/devices/1-2 pointing to
  // ../../../devices/x/1-2 gives /sys/devices/x/1-2.
  std::filesystem::path at(path);
  bool followed = false;
  for (int i = 0; i < 8; ++i) {
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it.
    ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    // A path that is no link, or does not exist, ends the walk; what was reached so far is the
    // result.
    if (n <= 0) break;
    target[n] = '\0';
    std::filesystem::path next(target);
    at = (next.is_absolute() ? next : at.parent_path() / next).lexically_normal();
    followed = true;
  }
  return followed ? WithoutTrailingSlashes(at.string()) : std::string();
}

}  // namespace

// Goes through the components from the end, so the innermost interface decides. In
// "/sys/devices/x/1-2/1-2:1.0/ttyUSB2" the last component is passed over, "1-2:1.0" matches, and
// "/sys/devices/x/1-2" is returned.
std::string UsbDevicePath(std::string_view syspath) {
  std::size_t end = syspath.size();
  while (end > 0) {
    std::size_t slash = syspath.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    if (IsInterfaceComponent(syspath.substr(slash + 1, end - slash - 1)))
      return slash > 0 ? std::string(syspath.substr(0, slash)) : std::string();
    end = slash;
  }
  return {};
}

CardInfo CardFromPlace(Transport transport, const CardPlace& place) {
  CardInfo card;
  card.transport = transport;
  card.descriptor = place.descriptor;
  card.node = place.devnode;
  card.usb_path = UsbDevicePath(place.syspath);
  card.accepted = platform::IsAcceptedIdentity(place.descriptor.product_id, place.descriptor.vendor_id);
  card.net_cfg_instance_id = place.net_cfg_instance_id;
  return card;
}

std::vector<CardInfo> FindCards(Transport only) {
  std::vector<CardInfo> cards;
  ForEachTransport([&]<class Row>() {
    if (only != Transport::None && only != Row::kId) return;
    typename Row::DeviceManager manager;
    // A transport whose enumeration fails adds no cards and does not keep the other one from being
    // asked.
    if (manager.Enumerate() != 0) return;
    for (const CardPlace& place : manager.Places()) cards.push_back(CardFromPlace(Row::kId, place));
  });
  return cards;
}

// Plain text comparisons come first, and links are followed only when they fail. A path given as
// "/devices/x/1-2" matches through the added "/sys".
bool NamesCard(const std::string& path, const CardInfo& card) {
  if (path.empty()) return false;
  const std::string given = WithoutTrailingSlashes(path);
  if (!card.node.empty() && given == card.node) return true;
  if (!card.usb_path.empty() && (given == card.usb_path || "/sys" + given == card.usb_path)) return true;
  // /sys/bus/usb/devices/1-2 links to the device's path, /dev/serial/by-id/... to a port.
  const std::string followed = FollowLinks(given);
  // Without the test for empty, a path that is no link would match any card whose node or USB path
  // is unknown.
  return !followed.empty() && (followed == card.usb_path || followed == card.node);
}

std::vector<platform::PortHolder> CardHolders(const CardInfo& card) {
  struct stat st {};
  if (card.node.empty() || stat(card.node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  if (st.st_rdev == 0) {
    // A node that does not tell its device number (an emulated device tree) is opened for
    // a moment, read-only and without sending anything, to learn it.
    int fd = open(card.node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The caller gets the same empty list here as for a node nobody holds.
    if (fd < 0) return {};
    bool known = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    close(fd);
    if (!known) return {};
  }
  return platform::FindPortHolders(st.st_rdev, static_cast<int>(getpid()));
}

std::string CardName(const CardInfo& card) {
  return WideToAnsi(std::u16string(card.descriptor.friendly_name));
}

const char* NodeLabel(Transport transport) {
  return WithTransport(transport, "node", []<class Row>() { return Row::kNodeLabel; });
}

const char* TransportName(Transport transport) {
  return WithTransport(transport, "none", []<class Row>() { return Row::kName; });
}

// Two holders give "held:812(a),900(b)".
std::string CardLine(const CardInfo& card, const std::vector<platform::PortHolder>& holders) {
  std::string held = holders.empty() ? "free" : "held:";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) held += ',';
    held += std::to_string(holders[i].pid) + "(" + holders[i].name + ")";
  }
  // An empty field becomes "-", so that the column stays visible between its tabs.
  const auto field = [](const std::string& text) {
    return text.empty() ? std::string("-") : platform::ShownText(text);
  };
  return std::string(TransportName(card.transport)) + "\t" + field(card.node) + "\t" +
         field(card.usb_path) + "\t" + held + "\t" + platform::ShownQuoted(CardName(card));
}
