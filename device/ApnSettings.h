#pragma once
// The APN settings of one PDP context as the card stores them: fixed-size fields, narrow
// zero-terminated texts in the ANSI code page. Zero-fill a record before use, then set
// both cid fields.
#include <cstdint>

struct PdpContext {
  std::int16_t cid;
  std::int16_t d_comp;
  std::int16_t h_comp;
  char pdp_type[32];
  char apn[128];
  char pdp_addr[32];
};

// The 7th to 10th parameters of the ten-parameter +CGDCONT form, carried unchanged from
// read to write.
struct PdpContextExtra {
  std::int16_t ipv4_addr_alloc;
  std::int16_t request_type;
  std::int16_t pcscf_discovery;
  std::int16_t im_cn_signalling_flag_ind;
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

// The only context the tool works on.
inline constexpr std::int16_t kApnContextId = 16;

// Becomes true the first time the card reports context 16 in the ten-parameter form and
// stays true for the life of the process; AT+CGDCONT= then carries ten parameters.
extern bool extended_cgdcont;
