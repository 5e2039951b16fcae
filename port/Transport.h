#pragma once
// Which way the AT commands reach a card: its "PC UI" serial port or MBIM device services.
// The system's version is asked once, when an owner makes its device object; from then on
// the device carries its transport, and the device manager, the detection and the AT service
// all follow it, so a card that comes or goes mid-run cannot make them disagree.
//
// The transport table: one row per transport, holding everything that differs between
// them. Each layer makes its own object of a row (its port, AT service, device manager or
// device object) through WithTransport, where that layer's class of the row is complete;
// nothing else branches on which transport it is. A new row that names no class for some
// layer does not build, and a transport without a row is never taken for another one.
#include <utility>

#include "port/OSAdapt.h"

// The classes a row names, one per layer (apn/Device.h, discovery/DevMgr.h,
// at/ATComService.h and at/ATMBNService.h, port/SerialPort.h and port/MbimSupport.h).
class CComDev;
class CMBNDev;
class CComDevMgr;
class CMBNDevMgr;
class CATComService;
class CATMBNService;
class COS_Adapt_SerialPort;
class COS_Adapt_MbimSupport;

// None: no card this system can reach (an OS type of no row).
enum class Transport { None, Serial, Mbim };

struct SerialTransport {
  static constexpr Transport kId = Transport::Serial;
  static constexpr OS_TYPE kOsType = 8;
  static constexpr const char* kName = "serial";  // in --list and the JSON output
  static constexpr const char* kNodeLabel = "port";  // what the text output calls its node
  using Device = CComDev;
  using DeviceManager = CComDevMgr;
  using ATService = CATComService;
  using Port = COS_Adapt_SerialPort;
};

struct MbimTransport {
  static constexpr Transport kId = Transport::Mbim;
  static constexpr OS_TYPE kOsType = 9;
  static constexpr const char* kName = "mbim";
  static constexpr const char* kNodeLabel = "control node";
  using Device = CMBNDev;
  using DeviceManager = CMBNDevMgr;
  using ATService = CATMBNService;
  using Port = COS_Adapt_MbimSupport;
};

template <class... Rows>
struct TransportRows {};
// In the order --list shows the cards.
using TransportTable = TransportRows<SerialTransport, MbimTransport>;

namespace transport_detail {

template <class Visit, class... Rows>
void ForEach(Visit& visit, TransportRows<Rows...>) {
  (visit.template operator()<Rows>(), ...);
}

}  // namespace transport_detail

// Calls visit.template operator()<Row>() for every row, in the table's order.
template <class Visit>
void ForEachTransport(Visit visit) {
  transport_detail::ForEach(visit, TransportTable{});
}

// What `make.template operator()<Row>()` gives for the row of `transport`; `none` for a
// transport of no row (Transport::None).
template <class Result, class Make>
Result WithTransport(Transport transport, Result none, Make make) {
  Result result = std::move(none);
  ForEachTransport([&]<class Row>() {
    if (Row::kId == transport) result = make.template operator()<Row>();
  });
  return result;
}

// The row whose OS type this is, or Transport::None.
Transport TransportForOsType(OS_TYPE type);

// The transport the system offers now (asks the version once).
Transport ChooseTransport();
