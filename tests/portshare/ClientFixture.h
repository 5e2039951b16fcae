#pragma once
// Shared by the tests that run the port-sharing client against the stand-in service.
#include <gtest/gtest.h>

#include "CommServiceProcess.h"
#include "LogCapture.h"
#include "platform/Timing.h"

template <class Pred>
bool Eventually(Pred p, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (p()) return true;
    platform::SleepMs(5);
  }
  return p();
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { TestRuntimeDir(); }
  void DumpLogOnFailure() {
    if (HasFailure())
      for (auto& l : log.Lines()) std::fprintf(stderr, "  log: %s\n", l.c_str());
  }
  void TearDown() override { DumpLogOnFailure(); }

  // 15000 ms answer wait -> 3000 ms, 1000 ms reconnect pause -> 200 ms.
  platform::ScopedTimeScale scale{0.2};
  LogCapture log;
  CommServiceProcess service;
};
