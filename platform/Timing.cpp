/*
 * Scales waits by a factor. ScaledMs prefers the factor of a ScopedTimeScale to the one
 * SettingScale takes from the environment. SleepMs applies no factor itself.
 */
#include "platform/Timing.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/TestSettings.h"

namespace platform {
namespace {

constexpr double kUnset = -1.0;
std::atomic<double> g_override{kUnset};

double SettingScale() {
  static const double scale = [] {
    auto s = TestSetting(kTimeScaleSetting);
    if (!s) return 1.0;
    char* end = nullptr;
    double v = std::strtod(s->c_str(), &end);
    // "0.01x", "nan" and "2" all fall back to 1.0, so the setting can shorten waits but not
    // lengthen them.
    if (end == s->c_str() || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 1.0) return 1.0;
    return v;
  }();
  return scale;
}

}  // namespace

std::int64_t ScaledMs(std::int64_t ms) {
  double f = g_override.load();
  if (f == kUnset) f = SettingScale();
  if (ms <= 0 || f == 1.0) return ms;
  auto scaled = static_cast<std::int64_t>(static_cast<double>(ms) * f);
  // At 0.01, 50 ms becomes 0.5, is cut to 0 and raised to 1.
  return scaled < 1 ? 1 : scaled;
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The override is shared by all threads; nested scopes must end in reverse order to restore it.
ScopedTimeScale::ScopedTimeScale(double factor) : m_prev(g_override.exchange(factor)) {}
ScopedTimeScale::~ScopedTimeScale() { g_override.store(m_prev); }

}  // namespace platform
