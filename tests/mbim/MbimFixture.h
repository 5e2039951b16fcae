/*
 * Runs the MBIM library over doubles and checks on the way out that nothing was left behind. SetUp
 * plugs in one adapter and one interface that share an id; OpenAt then goes from manager to open
 * card to AT service and keeps the device handle for later calls. Answers come in on the double's
 * worker thread and land in AnswerLog, where WaitFor lets the test thread catch up. TearDown
 * releases the manager before it counts references and sinks.
 */
#pragma once
// A card on the platform double: one MBIM interface, the matching network adapter in the
// device information set, the library log captured through the debugger output, and time
// scaled so the 200 ms polls and 120 s limits take milliseconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDeviceInfoSet.h"
#include "FakeMobileBroadband.h"
#include "FakeSystemServices.h"
#include "LinkedMbimLibrary.h"
#include "mbim/MbimAT.h"
#include "mbim/MbimDeviceManager.h"
#include "platform/Timing.h"

inline const std::u16string kCardInterface = u"{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}";
inline const std::string kCardName = "Korvex Mobile Broadband";

// Answers the AT callbacks received, for tests that wait on them.
class AnswerLog {
 public:
  struct Answer {
    std::int32_t status;
    std::uint32_t kind;
    std::string text;
    std::uint32_t command_id;
    std::uint32_t request_id;
  };
  static AnswerLog& Get() {
    static AnswerLog log;
    return log;
  }
  // A plain function pointer carries no object, hence the single log behind Get().
  static void Callback(const AtResponse* r) { Get().Add(r); }
  void Add(const AtResponse* r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    // The text is copied by its length while the response is at hand; other kinds keep an empty
    // text.
    if (r->kind == AT_RESPONSE_TEXT) text.assign(static_cast<const char*>(r->text), r->length);
    m_answers.push_back({r->status, r->kind, text, r->command_id, r->request_id});
    m_cv.notify_all();
  }
  // Counts answers since the last Clear and returns false once ms have passed, in real time
  // whatever the time scale.
  bool WaitFor(std::size_t count, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_answers.size() >= count; });
  }
  std::vector<Answer> All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Answer> m_answers;
};

// A header of 28 bytes with the text length little-endian in bytes 24 to 27, then the text: "OK"
// gives 30 bytes with byte 24 set to 2.
inline std::vector<std::uint8_t> AnswerBytes(const std::string& text) {
  std::vector<std::uint8_t> out(28, 0);
  out[16] = 1;
  const auto t = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out[24 + i] = static_cast<std::uint8_t>(t >> (8 * i));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

class MbimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/apnora-mbim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    system.temp_dir = dir + "/";
    platform::DeviceRecord adapter = FakeDeviceInfoSet::UsbPort(0x12D1, 0x1001, 2, kCardName, "wmbclass");
    // Same id as kCardInterface: opening finds the adapter by name, then the interface by this id.
    adapter.net_cfg_instance_id = "{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}";
    devices.Add(platform::DeviceClass::AllClasses, adapter);
    mbb.AddInterface(kCardInterface);
    AnswerLog::Get().Clear();
  }
  void TearDown() override {
    // The manager holds platform references and an advised sink, so it has to go before the counts
    // below are taken.
    ReleaseDeviceInstance();
    mbb.Flush();
    EXPECT_EQ(mbb.Outstanding(), 0) << "references the library did not give back";
    EXPECT_EQ(mbb.AdvisedSinks(), 0);
    std::filesystem::remove_all(dir);
  }
  // The answer queue outlives every service object: empty it of earlier tests' answers.
  static void DrainQueue(IMbimAtService* at) {
    char buffer[2048];
    int length = 0;
    while (at->ReadATResponse(at, buffer, sizeof buffer, &length) == 0) {
    }
  }
  FakeDeviceService& At() { return mbb.Service(kAtServiceUuid); }

  // Manager, open card and AT service, as the AT layer takes them.
  IMbimAtService* OpenAt() {
    IMbnDeviceManager* manager = GetDeviceInstance();
    if (!manager || manager->OpenDevice(kCardName.c_str(), &handle) != MBIM_ERROR_SUCCESS) return nullptr;
    IMbimAtService* at = nullptr;
    if (manager->GetAtServiceInterface(&at) != MBIM_ERROR_SUCCESS) return nullptr;
    return at;
  }
  bool LogHas(const std::string& text) {
    for (const auto& line : system.DebugLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  ScopedLinkedMbimLibrary library;
  std::string dir;
  FakeSystemServices system;
  // Members are destroyed in reverse order, so a Scope goes before the double it refers to.
  platform::SystemServices::Scope system_scope{system};
  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope{devices};
  FakeMobileBroadband mbb;
  platform::MobileBroadband::Scope mbb_scope{mbb};
  platform::ScopedTimeScale fast{0.001};
  void* handle = nullptr;
};
