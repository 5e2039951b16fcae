#pragma once
// The APN settings of one PDP context as the card stores them: fixed-size fields, narrow
// zero-terminated texts in the ANSI code page. Zero-fill a record before use, then set
// both cid fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct PdpContext {
  std::int16_t cid;
  std::int16_t d_comp;
  std::int16_t h_comp;
  char pdp_type[32];
  char apn[128];
  // Room for an IPv6 address in dot-decimal form (63 characters) and for an IPv4v6 pair
  // (79).
  char pdp_addr[128];
  // The card reported this context. Its PDP type may still be empty: a context the card
  // lists with an empty type is not an absent one.
  bool defined;
};

// The 7th to 10th parameters of the ten-parameter +CGDCONT form and everything the card
// wrote after them, carried unchanged from read to write.
struct PdpContextExtra {
  std::int16_t ipv4_addr_alloc;
  std::int16_t request_type;
  std::int16_t pcscf_discovery;
  std::int16_t im_cn_signalling_flag_ind;
  // How the card wrote the six numbers from d_comp to im_cn_signalling_flag_ind (bit 0 is
  // d_comp, bit 5 im_cn_signalling_flag_ind), so that they go back in the same form: in
  // double quotes, or left empty (the value is then 0 and not written).
  std::uint8_t quoted_numbers;
  std::uint8_t empty_numbers;
  // How many parameters the card printed for the context when fewer than ten and other
  // than six (27.007 lets a line end after any optional one): those not printed are not
  // given, and are not sent back. 0 when the line was not read or had 6 or 10 and more.
  std::uint8_t printed;
  // The parameters after the tenth exactly as the card wrote them, quotes and escapes
  // included, each behind its comma (",0,0,\"01.010203\""); empty when there were none.
  char tail[256];
};

struct AuthData {
  std::int16_t cid;
  std::int16_t auth_type;  // 0 none, 1 PAP, 2 CHAP; -1 when the card had no entry
  char user_name[128];
  char password[128];
  char plmn[32];
};

struct ApnSettings {
  PdpContext context;
  PdpContextExtra extra;
  AuthData auth;
};

// A text field up to its terminator; a full field without one ends at its size.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n]) ++n;
  return {field, n};
}

// The only context the tool works on.
inline constexpr std::int16_t kApnContextId = 16;
