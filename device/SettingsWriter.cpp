#include "device/SettingsWriter.h"

#include <cstring>

#include "device/Device.h"

bool ContextDefined(const PdpContext& context) { return context.pdp_type[0] != '\0'; }

void PrepareNewContext(PdpContext& context) {
  if (ContextDefined(context)) return;
  static constexpr char kIp[] = "IP";
  std::memcpy(context.pdp_type, kIp, sizeof kIp);
}

int WriteSettingsOrRestore(CDevice& device, const ApnSettings& wanted, const ApnSettings& before,
                           bool* restore_failed) {
  if (restore_failed) *restore_failed = false;
  int r = device.WritePdpContext(wanted.context, wanted.extra);
  if (r != 0) return r;
  r = device.WriteAuthData(wanted.auth);
  if (r == 0) return 0;

  bool changed = std::memcmp(&wanted.context, &before.context, sizeof before.context) != 0 ||
                 std::memcmp(&wanted.extra, &before.extra, sizeof before.extra) != 0;
  if (changed) {
    int restored = ContextDefined(before.context)
                       ? device.WritePdpContext(before.context, before.extra)
                       : device.RemovePdpContext(before.context.cid);
    if (restored != 0 && restore_failed) *restore_failed = true;
  }
  return r;
}
