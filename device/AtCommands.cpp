#include "device/AtCommands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool extended_cgdcont = false;

namespace {

// Leading decimal digits, as the card writes its numbers.
std::int16_t ReadNumber(const std::string& field) {
  return static_cast<std::int16_t>(std::strtol(field.c_str(), nullptr, 10));
}

// Copies a field into a record text with its terminator; false when it does not fit. A
// longer text is not cut: writing a cut value back would change the setting on the card.
template <std::size_t N>
bool CopyText(const std::string& field, char (&target)[N]) {
  if (field.size() >= N) return false;
  std::memcpy(target, field.c_str(), field.size() + 1);
  return true;
}

template <std::size_t N>
bool IsSendableField(const char (&text)[N]) {
  std::size_t length = strnlen(text, N);
  return length < N && IsSendableText(std::string_view(text, length));
}

std::string Unsigned16(std::int16_t value) {
  return std::to_string(static_cast<std::uint16_t>(value));
}

// Terminates the line that starts at `line` at its CR LF; returns the start of the next
// line, or nullptr when the line has no CR LF.
char* CutLine(char* line) {
  char* end = std::strstr(line, "\r\n");
  if (!end) return nullptr;
  end[0] = '\0';
  end[1] = '\0';
  return end + 2;
}

}  // namespace

bool SplitFields(char* line, std::vector<std::string>& fields) {
  fields.clear();
  char* p = line;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    char* start = p;
    while (*p != '\0' && *p != ',') ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    if (*p == ',') *p++ = '\0';
    if (start[0] == '"') {
      // The last character is taken for the closing quote, whatever it is.
      fields.emplace_back(length >= 2 ? std::string(start + 1, length - 2) : std::string());
    } else {
      fields.emplace_back(start, length);
    }
  }
  return true;
}

bool ParseCgdcontResponse(char* answer, PdpContext& context, PdpContextExtra& extra) {
  std::vector<std::string> fields;
  char* current = answer;
  while (*current != '\0') {
    char* p = std::strstr(current, "+CGDCONT:");
    if (!p) break;
    p = std::strstr(p, "+CGDCONT: 16");
    if (!p) break;
    p += 9;  // "+CGDCONT:"
    char* next = CutLine(p);
    if (!next) break;
    current = next;

    if (!SplitFields(p, fields)) return false;
    if (fields.size() != 6 && fields.size() != 10) return false;
    PdpContext parsed{};
    PdpContextExtra parsed_extra{};
    parsed.cid = ReadNumber(fields[0]);
    bool fits = CopyText(fields[1], parsed.pdp_type);
    fits = CopyText(fields[2], parsed.apn) && fits;
    fits = CopyText(fields[3], parsed.pdp_addr) && fits;
    parsed.d_comp = ReadNumber(fields[4]);
    parsed.h_comp = ReadNumber(fields[5]);
    if (fields.size() == 10) {
      parsed_extra.ipv4_addr_alloc = ReadNumber(fields[6]);
      parsed_extra.request_type = ReadNumber(fields[7]);
      parsed_extra.pcscf_discovery = ReadNumber(fields[8]);
      parsed_extra.im_cn_signalling_flag_ind = ReadNumber(fields[9]);
      extended_cgdcont = true;
      extra = parsed_extra;
    }
    if (parsed.cid == context.cid) {
      if (!fits) return false;
      context = parsed;
      break;
    }
  }
  return true;
}

bool ParseAuthDataResponse(char* answer, AuthData& auth) {
  std::vector<std::string> fields;
  char* current = answer;
  while (*current != '\0') {
    auth.auth_type = -1;
    char* p = std::strstr(current, "^AUTHDATA:");
    if (!p) break;
    p += 10;  // "^AUTHDATA:"
    char* next = CutLine(p);
    if (!next) break;
    current = next;

    SplitFields(p, fields);  // a partial split still yields its leading fields
    if (fields.size() > 5) return false;
    AuthData parsed{};
    bool fits = true;
    if (fields.size() > 0) parsed.cid = ReadNumber(fields[0]);
    if (fields.size() > 1) parsed.auth_type = ReadNumber(fields[1]);
    if (fields.size() > 2) fits = CopyText(fields[2], parsed.password) && fits;
    if (fields.size() > 3) fits = CopyText(fields[3], parsed.user_name) && fits;
    if (fields.size() > 4) fits = CopyText(fields[4], parsed.plmn) && fits;
    if (parsed.cid == auth.cid) {
      if (!fits) return false;
      auth = parsed;
      break;
    }
  }
  return true;
}

bool ContainsOk(const char* answer) { return std::strstr(answer, "OK") != nullptr; }

bool IsReadAnswer(const char* answer, const char* information_tag) {
  return std::strstr(answer, information_tag) != nullptr || ContainsOk(answer);
}

bool ContainsSimFailure(const char* answer) {
  return std::strstr(answer, "+CME ERROR: SIM failure") != nullptr;
}

bool IsSendableText(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

const char* FindUnsendableField(const PdpContext& context) {
  if (!IsSendableField(context.pdp_type)) return "pdp_type";
  if (!IsSendableField(context.apn)) return "apn";
  if (!IsSendableField(context.pdp_addr)) return "pdp_addr";
  return nullptr;
}

const char* FindUnsendableField(const AuthData& auth) {
  if (!IsSendableField(auth.plmn)) return "plmn";
  if (!IsSendableField(auth.password)) return "password";
  if (!IsSendableField(auth.user_name)) return "user_name";
  return nullptr;
}

std::optional<std::string> BuildCgdcontCommand(const PdpContext& context,
                                               const PdpContextExtra& extra, bool extended) {
  if (FindUnsendableField(context)) return std::nullopt;
  std::string command = "AT+CGDCONT=";
  command += Unsigned16(context.cid);
  command += ",\"";
  command += context.pdp_type;
  command += "\",\"";
  command += context.apn;
  command += "\",\"";
  command += context.pdp_addr;
  command += "\",";
  command += Unsigned16(context.d_comp);
  command += ',';
  command += Unsigned16(context.h_comp);
  if (extended) {
    for (std::int16_t value : {extra.ipv4_addr_alloc, extra.request_type, extra.pcscf_discovery,
                               extra.im_cn_signalling_flag_ind}) {
      command += ',';
      command += Unsigned16(value);
    }
  }
  return command;
}

std::optional<std::string> BuildAuthDataCommand(const AuthData& auth) {
  if (FindUnsendableField(auth)) return std::nullopt;
  std::string command = "AT^AUTHDATA=";
  command += Unsigned16(auth.cid);
  command += ',';
  command += Unsigned16(auth.auth_type);
  command += ",\"";
  command += auth.plmn;
  command += "\",\"";
  command += auth.password;
  command += "\",\"";
  command += auth.user_name;
  command += '"';
  return command;
}
