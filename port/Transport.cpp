#include "port/Transport.h"

Transport TransportForOsType(OS_TYPE type) {
  Transport found = Transport::None;
  ForEachTransport([&]<class Row>() {
    if (Row::kOsType == type) found = Row::kId;
  });
  return found;
}

Transport ChooseTransport() { return TransportForOsType(COSAdapt::GetOSType()); }
