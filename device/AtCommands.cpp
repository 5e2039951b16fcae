#include "device/AtCommands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool extended_cgdcont = false;

namespace {

// A number field as the card writes it: decimal digits only (blanks around them aside),
// within [min, max]. "16x", "-1" or "70000" for a 16-bit field are not numbers the
// record can hold, and a cut or rounded value must never be written back.
bool ReadNumber(const std::string& field, long min, long max, std::int16_t* value) {
  std::size_t begin = field.find_first_not_of(' ');
  std::size_t end = field.find_last_not_of(' ');
  if (begin == std::string::npos) return false;
  long n = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    char c = field[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > max) return false;
  }
  if (n < min) return false;
  *value = static_cast<std::int16_t>(n);
  return true;
}

// Compression values and the four further numbers go back as unsigned 16-bit decimals.
constexpr long kMaxWord = 65535;
// The auth type must stay clear of -1, which stands for "no entry".
constexpr long kMaxAuthType = 32767;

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

// Walks an answer line by line, terminating each line in place. A text that ends
// without CR LF was cut short: the walk reports it instead of yielding a half line.
class LineWalker {
 public:
  explicit LineWalker(char* answer) : m_next(answer) {}
  // The next line, or nullptr at the end of the text or at an unterminated line.
  char* Next() {
    if (*m_next == '\0') return nullptr;
    char* end = std::strstr(m_next, "\r\n");
    if (!end) {
      m_unterminated = true;
      return nullptr;
    }
    end[0] = '\0';
    end[1] = '\0';
    char* line = m_next;
    m_next = end + 2;
    return line;
  }
  bool Unterminated() const { return m_unterminated; }

 private:
  char* m_next;
  bool m_unterminated = false;
};

// The parameters of an information line that starts with `tag`, or nullptr.
char* Parameters(char* line, const char* tag) {
  while (*line == ' ') ++line;
  std::size_t n = std::strlen(tag);
  return std::strncmp(line, tag, n) == 0 ? line + n : nullptr;
}

// Whether a line's first field names the wanted context, exactly.
bool IsContext(const std::vector<std::string>& fields, std::int16_t wanted) {
  std::int16_t cid = 0;
  return !fields.empty() && ReadNumber(fields[0], 0, kMaxWord, &cid) && cid == wanted;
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
  LineWalker walker(answer);
  while (char* line = walker.Next()) {
    char* params = Parameters(line, "+CGDCONT:");
    if (!params) continue;
    bool split = SplitFields(params, fields);
    // Other contexts are none of our business, however they are written.
    if (!IsContext(fields, context.cid)) continue;
    if (!split || (fields.size() != 6 && fields.size() != 10)) return false;
    PdpContext parsed{};
    PdpContextExtra parsed_extra{};
    bool good = ReadNumber(fields[0], 1, 16, &parsed.cid);
    good = CopyText(fields[1], parsed.pdp_type) && good;
    good = CopyText(fields[2], parsed.apn) && good;
    good = CopyText(fields[3], parsed.pdp_addr) && good;
    good = ReadNumber(fields[4], 0, kMaxWord, &parsed.d_comp) && good;
    good = ReadNumber(fields[5], 0, kMaxWord, &parsed.h_comp) && good;
    if (fields.size() == 10) {
      good = ReadNumber(fields[6], 0, kMaxWord, &parsed_extra.ipv4_addr_alloc) && good;
      good = ReadNumber(fields[7], 0, kMaxWord, &parsed_extra.request_type) && good;
      good = ReadNumber(fields[8], 0, kMaxWord, &parsed_extra.pcscf_discovery) && good;
      good = ReadNumber(fields[9], 0, kMaxWord, &parsed_extra.im_cn_signalling_flag_ind) && good;
    }
    if (!good) return false;
    if (fields.size() == 10) {
      extended_cgdcont = true;
      extra = parsed_extra;
    }
    context = parsed;
    return true;
  }
  return !walker.Unterminated();
}

bool ParseAuthDataResponse(char* answer, AuthData& auth) {
  std::vector<std::string> fields;
  auth.auth_type = -1;
  LineWalker walker(answer);
  while (char* line = walker.Next()) {
    char* params = Parameters(line, "^AUTHDATA:");
    if (!params) continue;
    // A split that stops at a trailing comma still yields the fields before it.
    SplitFields(params, fields);
    if (!IsContext(fields, auth.cid)) continue;
    // Fewer than five fields leave the texts behind them empty; without at least the type
    // there is nothing to write back.
    if (fields.size() < 2 || fields.size() > 5) return false;
    AuthData parsed{};
    bool good = ReadNumber(fields[0], 1, 16, &parsed.cid);
    good = ReadNumber(fields[1], 0, kMaxAuthType, &parsed.auth_type) && good;
    if (fields.size() > 2) good = CopyText(fields[2], parsed.password) && good;
    if (fields.size() > 3) good = CopyText(fields[3], parsed.user_name) && good;
    if (fields.size() > 4) good = CopyText(fields[4], parsed.plmn) && good;
    if (!good) return false;
    auth = parsed;
    return true;
  }
  return !walker.Unterminated();
}

std::string_view FinalResult(const char* answer) {
  std::string_view text(answer);
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return {};
  text.remove_suffix(2);
  auto start = text.rfind("\r\n");
  return start == std::string_view::npos ? text : text.substr(start + 2);
}

bool EndsInOk(const char* answer) { return FinalResult(answer) == "OK"; }

bool ContainsSimFailure(const char* answer) {
  return std::strstr(answer, "+CME ERROR: SIM failure") != nullptr;
}

bool IsSendableText(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // A backslash opens a \HH escape on cards that honour them: the card would store
    // something else than what was asked.
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) return false;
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

std::string BuildRemoveContextCommand(std::int16_t cid) {
  return "AT+CGDCONT=" + Unsigned16(cid);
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
