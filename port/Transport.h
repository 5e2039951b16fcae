#pragma once
// Which way the AT commands reach a card: its "PC UI" serial port or MBIM device services.
// The system's version is asked once, when an owner makes its device object; from then on
// the device carries its transport, and the device manager, the detection and the AT service
// all follow it, so a card that comes or goes mid-run cannot make them disagree.
#include <memory>

#include "port/OSAdapt.h"

class CDevice;
class CDevMgr;

enum class Transport { None, Serial, Mbim };

// OS type 9: MBIM; 8: serial; any other: no card this system can reach.
Transport TransportForOsType(OS_TYPE type);

// The transport the system offers now (asks the version once).
Transport ChooseTransport();

// The device object of a transport: CComDev, CMBNDev, or none.
std::unique_ptr<CDevice> MakeDevice(Transport transport);

// The device manager that finds a card of that transport; none for Transport::None.
std::unique_ptr<CDevMgr> MakeDeviceManager(Transport transport);
