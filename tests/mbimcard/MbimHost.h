/*
 * Turns libmbim's asynchronous calls into blocking ones, so that a test can be written as a plain
 * sequence. Each operation passes Store as its callback together with the address of a local
 * result pointer, and Wait runs the main context until that pointer is set or time is up. Open has
 * to succeed before Command, Vendor or the indications are used, because they work on the device
 * it creates. The context is the thread's default for the host's lifetime, so a host must be
 * destroyed on the thread that made it, the latest one first.
 */
#pragma once
// A libmbim host for the MBIM card's tests: one MbimDevice on a main context of its own,
// driven synchronously (open, commands, indications), with libmbim's plain API only.
#include <libmbim-glib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cardsim/MbimCodec.h"
#include "tools/cardsim/MbimPayloads.h"

namespace mbimtest {

namespace mbim = cardsim::mbim;

// The bytes are copied in wire order without swapping; the assertion stops the build if the two
// types ever differ in size.
inline MbimUuid ToMbimUuid(const mbim::Uuid& u) {
  MbimUuid out;
  static_assert(sizeof out == 16);
  std::memcpy(&out, u.bytes.data(), 16);
  return out;
}

// The AT packet as the host builds it: "KORV", 1, 2, 5, N + 4, N, text, zeros.
inline mbim::Bytes AtPacket(const std::string& text) {
  mbim::Bytes b(mbim::kVendorTag.begin(), mbim::kVendorTag.end());
  for (std::uint32_t w : {1u, 2u, 5u, static_cast<std::uint32_t>(text.size() + 4),
                          static_cast<std::uint32_t>(text.size())})
    mbim::PutU32(b, w);
  b.insert(b.end(), text.begin(), text.end());
  // 24 bytes of tag and words, the text and at least three zeros, rounded up to a multiple of
  // four. For 13 characters that is 40 bytes, for 12 it is (39 + 3) & ~3 = 40 too.
  b.resize((text.size() + 27 + 3) & ~std::size_t{3}, 0);
  return b;
}

// A status of 0 means success just when received is true; without a response the fields keep these
// defaults.
struct Answer {
  bool received = false;     // a COMMAND_DONE came back
  std::uint32_t status = 0;  // its MBIM status
  mbim::Bytes buffer;
};

// One libmbim host on its own main context, driven synchronously.
class MbimHost {
 public:
  // GLib delivers an asynchronous result to the context that was the thread's default when the
  // call was made, so the push has to come before any libmbim call.
  MbimHost() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
  ~MbimHost() {
    if (m_device) {
      // Closing needs the context still running, so it comes first. The 3 s wait outlasts the 2 s
      // given to libmbim.
      if (mbim_device_is_open(m_device)) {
        GAsyncResult* r = nullptr;
        mbim_device_close(m_device, 2, nullptr, Store, &r);
        Wait(&r, 3000);
        if (r) {
          mbim_device_close_finish(m_device, r, nullptr);
          g_object_unref(r);
        }
      }
      // The handler holds a pointer to this host and must not be called once the host is gone.
      if (m_indication) g_signal_handler_disconnect(m_device, m_indication);
      g_object_unref(m_device);
    }
    for (MbimMessage* m : m_indications) mbim_message_unref(m);
    // Runs what is still queued before the context is popped and released.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  bool Open(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GAsyncResult* r = nullptr;
    mbim_device_new(file, nullptr, Store, &r);
    g_object_unref(file);
    if (!Wait(&r, 5000)) return false;
    m_device = mbim_device_new_finish(r, nullptr);
    g_object_unref(r);
    if (!m_device) return false;
    // Connected before the open, so that an indication sent straight after it is not missed.
    m_indication = g_signal_connect(m_device, MBIM_DEVICE_SIGNAL_INDICATE_STATUS,
                                    G_CALLBACK(OnIndication), this);
    r = nullptr;
    mbim_device_open_full(m_device, MBIM_DEVICE_OPEN_FLAGS_NONE, 5, nullptr, Store, &r);
    // Longer than the 5 s libmbim has, so its own timeout arrives as a finished, failed operation.
    if (!Wait(&r, 7000)) return false;
    gboolean ok = mbim_device_open_full_finish(m_device, r, nullptr);
    g_object_unref(r);
    return ok;
  }

  // Sends `request` (consumed) and waits up to `timeout_s` for its COMMAND_DONE.
  Answer Command(MbimMessage* request, guint timeout_s = 5) {
    Answer a;
    GAsyncResult* r = nullptr;
    mbim_device_command(m_device, request, timeout_s, nullptr, Store, &r);
    mbim_message_unref(request);
    if (!Wait(&r, static_cast<int>(timeout_s) * 1000 + 2000)) return a;
    GError* error = nullptr;
    MbimMessage* response = mbim_device_command_finish(m_device, r, &error);
    g_object_unref(r);
    // No response, as after a timeout: received stays false.
    if (!response) {
      g_clear_error(&error);
      return a;
    }
    a.received = true;
    // A response with a failure status still counts as received. libmbim reports that status as an
    // error whose code is the MBIM status number; 0xFFFFFFFF marks an error of another kind.
    if (!mbim_message_response_get_result(response, MBIM_MESSAGE_TYPE_COMMAND_DONE, &error)) {
      a.status = error->domain == MBIM_STATUS_ERROR ? static_cast<std::uint32_t>(error->code) : 0xFFFFFFFF;
      g_clear_error(&error);
    }
    guint32 length = 0;
    const guint8* data = mbim_message_command_done_get_raw_information_buffer(response, &length);
    // Copied, because the data points into the message.
    if (data) a.buffer.assign(data, data + length);
    m_last = response;
    return a;
  }

  // A set of the vendor service's CID with a raw buffer.
  Answer Vendor(std::uint32_t cid, MbimMessageCommandType type, const mbim::Bytes& buffer,
                guint timeout_s = 5) {
    MbimMessage* m = mbim_message_command_new(mbim_device_get_next_transaction_id(m_device),
                                              static_cast<MbimService>(VendorService()), cid, type);
    if (!buffer.empty()) mbim_message_command_append(m, buffer.data(), static_cast<guint32>(buffer.size()));
    return Command(m, timeout_s);
  }

  // The last COMMAND_DONE, for libmbim's own parsers (owned by the host).
  const MbimMessage* Last() const { return m_last; }
  void ForgetLast() {
    if (m_last) mbim_message_unref(m_last);
    m_last = nullptr;
  }

  // Counts the indications since Open, not since this call: after one has arrived, waiting for the
  // next takes n = 2.
  bool WaitForIndication(std::size_t n, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_indications.size() < n && std::chrono::steady_clock::now() < until)
      g_main_context_iteration(m_context, FALSE) || (g_usleep(1000), true);
    return m_indications.size() >= n;
  }
  const std::vector<MbimMessage*>& Indications() const { return m_indications; }

  // A plain number: registered ids lie past the enumeration's own values.
  static guint VendorService() {
    // Function statics, so the service is registered once per process and later hosts get the same
    // id.
    static const MbimUuid uuid = ToMbimUuid(mbim::kVendorAtService);
    static const guint id = mbim_register_custom_service(&uuid, "korv-at");
    return id;
  }

 private:
  // The extra reference keeps the result alive after the callback returns; whoever waited for it
  // releases it.
  static void Store(GObject*, GAsyncResult* res, gpointer user_data) {
    *static_cast<GAsyncResult**>(user_data) = G_ASYNC_RESULT(g_object_ref(res));
  }
  static void OnIndication(MbimDevice*, MbimMessage* message, gpointer self) {
    static_cast<MbimHost*>(self)->m_indications.push_back(mbim_message_ref(message));
  }
  // Polls without blocking, so the deadline holds even when no event arrives. On false the pointer
  // is still null.
  bool Wait(GAsyncResult** r, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!*r && std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(m_context, FALSE)) g_usleep(500);
    return *r != nullptr;
  }

  GMainContext* m_context;
  MbimDevice* m_device = nullptr;
  gulong m_indication = 0;
  MbimMessage* m_last = nullptr;
  std::vector<MbimMessage*> m_indications;

 public:
  // A copy would release the same GLib objects twice, and the signal handler knows one address.
  MbimHost(const MbimHost&) = delete;
  MbimHost& operator=(const MbimHost&) = delete;
};

// The length is widened before the addition, since 28 + 0xFFFFFFFF would wrap to 27 in 32 bits and
// pass the check. An Answer without a response has an empty buffer and gives "<bad answer>" too.
inline std::string AnswerText(const Answer& a) {
  std::uint32_t t = 0;
  if (!mbim::ReadU32(a.buffer, 24, &t) || a.buffer.size() < 28 + std::size_t{t}) return "<bad answer>";
  return std::string(a.buffer.begin() + 28, a.buffer.begin() + 28 + t);
}

}  // namespace mbimtest
