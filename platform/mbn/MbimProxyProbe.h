#pragma once
// Whether mbim-proxy runs in this network namespace (its abstract unix socket answers).
namespace platform::mbn {
bool MbimProxyRunning();
}
