#include "apn/AtCommands.h"

#include <cstdint>
#include <cstring>

#include "at/AtCommandLine.h"
#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"

namespace {

void Say(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A number field as the card writes it: decimal digits only, within [min, max], in quotes
// or not. "16x", "-1", " 1" inside quotes or "70000" for a 16-bit field are not numbers the
// record can hold, and a cut or rounded value must never be written back.
bool ReadNumber(std::string_view text, long min, long max, std::int16_t* value) {
  if (text.empty()) return false;
  long n = 0;
  for (char c : text) {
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
// Field indexes of a +CGDCONT line.
constexpr std::size_t kLeastForm = 3;    // cid, type, APN: the rest may be left off
constexpr std::size_t kAddress = 3;      // pdp_addr
constexpr std::size_t kFirstNumber = 4;  // d_comp
constexpr std::size_t kShortForm = 6;
constexpr std::size_t kLongForm = 10;

// Copies a field into a record text with its terminator; false when it does not fit. A
// longer text is not cut: writing a cut value back would change the setting on the card.
template <std::size_t N>
bool CopyText(std::string_view text, char (&target)[N], const char* name, std::string* problem) {
  if (text.size() >= N) {
    Say(problem, std::string(name) + " is " + std::to_string(text.size()) +
                     " bytes, the record holds " + std::to_string(N - 1));
    return false;
  }
  std::memcpy(target, text.data(), text.size());
  target[text.size()] = '\0';
  return true;
}

template <std::size_t N>
bool IsWritableField(const char (&text)[N]) {
  std::size_t length = strnlen(text, N);
  return length < N && IsWritableCardText(std::string_view(text, length));
}

std::string Unsigned16(std::int16_t value) {
  return std::to_string(static_cast<std::uint16_t>(value));
}

// Walks an answer line by line, terminating each line in place. A text that ends
// without CR LF was cut short: the walk reports it instead of yielding a half line. A line
// of the listing (one that starts with `tag`) ends at the first CR LF outside its quoted
// strings, as the assembler ended it: a stored text may hold a line end.
class LineWalker {
 public:
  LineWalker(char* answer, std::string_view tag) : m_next(answer), m_tag(tag) {}
  // The next line, or nullptr at the end of the text or at an unterminated line.
  char* Next() {
    if (*m_next == '\0') return nullptr;
    std::string_view rest(m_next);
    std::string_view start = rest;
    while (!start.empty() && IsBlank(start.front())) start.remove_prefix(1);
    const std::size_t at = atjudge::StartsWithIgnoringCase(start, m_tag)
                               ? atjudge::LineEndOutsideQuotes(rest)
                               : rest.find("\r\n");
    if (at == std::string_view::npos) {
      m_unterminated = true;
      return nullptr;
    }
    char* end = m_next + at;
    end[0] = '\0';
    end[1] = '\0';
    char* line = m_next;
    m_next = end + 2;
    return line;
  }
  bool Unterminated() const { return m_unterminated; }

 private:
  char* m_next;
  std::string_view m_tag;
  bool m_unterminated = false;
};

// The parameters of an information line that starts with `tag` (in any letter case), or
// nothing.
bool Parameters(std::string_view line, std::string_view tag, std::string_view* params) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (!atjudge::StartsWithIgnoringCase(line, tag)) return false;
  *params = line.substr(tag.size());
  return true;
}

// Reads the wanted line of a listing: the line whose first field names the context. A
// line of another context is skipped even when it cannot be read; a line whose cid cannot
// be read at all might be the wanted one, and fails the read.
enum class Wanted { No, Yes, Unreadable };
Wanted FindContext(std::string_view params, std::int16_t cid, std::vector<AnswerField>& fields,
                   std::string* problem) {
  std::string why;
  bool read = SplitFields(params, fields, &why);
  if (fields.empty()) {
    if (read) return Wanted::No;
    Say(problem, "a line whose context cannot be read: " + why);
    return Wanted::Unreadable;
  }
  std::int16_t found = 0;
  if (!ReadNumber(fields[0].text, 0, kMaxWord, &found) || found != cid) return Wanted::No;
  if (!read) {
    Say(problem, "the line of context " + std::to_string(cid) + " cannot be read: " + why);
    return Wanted::Unreadable;
  }
  return Wanted::Yes;
}

// One of the six numbers from d_comp on: its value and how it was written.
bool ReadContextNumber(const AnswerField& field, std::size_t index, std::int16_t* value,
                       PdpContextExtra& forms, std::string* problem) {
  const auto bit = static_cast<std::uint8_t>(1u << (index - kFirstNumber));
  if (field.quoted) forms.quoted_numbers |= bit;
  if (field.text.empty()) {
    forms.empty_numbers |= bit;
    *value = 0;
    return true;
  }
  if (ReadNumber(field.text, 0, kMaxWord, value)) return true;
  Say(problem, "parameter " + std::to_string(index + 1) + " \"" + std::string(field.text) +
                   "\" is no number from 0 to 65535");
  return false;
}

std::string FormNumber(std::int16_t value, std::size_t index, const PdpContextExtra& forms) {
  const auto bit = static_cast<std::uint8_t>(1u << (index - kFirstNumber));
  std::string text = (forms.empty_numbers & bit) ? std::string() : Unsigned16(value);
  return (forms.quoted_numbers & bit) ? "\"" + text + "\"" : text;
}

// A tail is what the reader accepted: parameters each behind a comma, without control
// characters.
bool IsWritableTail(const char (&tail)[sizeof PdpContextExtra::tail]) {
  std::size_t length = strnlen(tail, sizeof tail);
  if (length == sizeof tail) return false;
  if (length == 0) return true;
  std::string_view text(tail, length);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::vector<AnswerField> fields;
  return text.front() == ',' && SplitFields(text.substr(1), fields);
}

}  // namespace

bool SplitFields(std::string_view line, std::vector<AnswerField>& fields, std::string* problem) {
  fields.clear();
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && IsBlank(line[i])) ++i;
  };
  skip_blanks();
  if (i == line.size()) return true;
  while (true) {
    AnswerField field;
    const std::size_t start = i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      if (i >= line.size()) {
        Say(problem, "field " + std::to_string(fields.size() + 1) + ": the quoted string is not closed");
        return false;
      }
      field.text = line.substr(start + 1, i - start - 1);
      field.quoted = true;
      ++i;
      field.raw = line.substr(start, i - start);
      skip_blanks();
      if (i < line.size() && line[i] != ',') {
        Say(problem, "field " + std::to_string(fields.size() + 1) +
                         ": text after the closing quote");
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') {
          Say(problem, "field " + std::to_string(fields.size() + 1) +
                           ": a double quote inside an unquoted value");
          return false;
        }
        ++i;
      }
      std::size_t end = i;
      while (end > start && IsBlank(line[end - 1])) --end;
      field.text = field.raw = line.substr(start, end - start);
    }
    fields.push_back(field);
    if (i >= line.size()) return true;
    ++i;  // the comma
    skip_blanks();
  }
}

bool ParseCgdcontResponse(char* answer, PdpContext& context, PdpContextExtra& extra,
                          bool& extended, std::string* problem) {
  const std::string tag = atjudge::ExpectedPrefix(atcmd::kReadContexts.text);
  std::vector<AnswerField> fields;
  LineWalker walker(answer, tag);
  while (char* line = walker.Next()) {
    std::string_view params;
    if (!Parameters(line, tag, &params)) continue;
    Wanted wanted = FindContext(params, context.cid, fields, problem);
    if (wanted == Wanted::Unreadable) return false;
    if (wanted == Wanted::No) continue;
    const std::size_t n = fields.size();
    if (n < kLeastForm) {
      Say(problem, "context " + std::to_string(context.cid) + " has " + std::to_string(n) +
                       " parameters; at least 3 are known");
      return false;
    }
    PdpContext parsed{};
    // The four further numbers of a six-parameter line stay as they were: the write form
    // is the card's, not the line's.
    PdpContextExtra parsed_extra{};
    parsed_extra.ipv4_addr_alloc = extra.ipv4_addr_alloc;
    parsed_extra.request_type = extra.request_type;
    parsed_extra.pcscf_discovery = extra.pcscf_discovery;
    parsed_extra.im_cn_signalling_flag_ind = extra.im_cn_signalling_flag_ind;
    std::int16_t* numbers[] = {&parsed.d_comp,
                               &parsed.h_comp,
                               &parsed_extra.ipv4_addr_alloc,
                               &parsed_extra.request_type,
                               &parsed_extra.pcscf_discovery,
                               &parsed_extra.im_cn_signalling_flag_ind};
    if (!ReadNumber(fields[0].text, 1, 16, &parsed.cid)) {
      Say(problem, "context " + std::to_string(context.cid) + " lies outside 1 to 16");
      return false;
    }
    bool good = CopyText(fields[1].text, parsed.pdp_type, "pdp_type", problem) &&
                CopyText(fields[2].text, parsed.apn, "apn", problem) &&
                (n <= kAddress || CopyText(fields[kAddress].text, parsed.pdp_addr, "pdp_addr", problem));
    for (std::size_t i = kFirstNumber; good && i < n && i < kLongForm; ++i)
      good = ReadContextNumber(fields[i], i, numbers[i - kFirstNumber], parsed_extra, problem);
    if (!good) return false;
    if (n < kLongForm) {
      // Forms of the numbers the line left off belong to them, not to this line; and
      // what was not printed is not given.
      const auto printed_bits = static_cast<std::uint8_t>(
          n > kFirstNumber ? (1u << (n - kFirstNumber)) - 1 : 0);
      const auto left_off = static_cast<std::uint8_t>(0x3F & ~printed_bits);
      parsed_extra.quoted_numbers |= extra.quoted_numbers & left_off;
      parsed_extra.empty_numbers |= extra.empty_numbers & left_off;
      if (n != kShortForm) parsed_extra.printed = static_cast<std::uint8_t>(n);
    }
    std::string tail;
    for (std::size_t i = kLongForm; i < n; ++i) {
      tail += ',';
      tail += fields[i].raw;
    }
    if (!CopyText(tail, parsed_extra.tail, "the parameters after the tenth", problem)) return false;
    if (n >= kLongForm) extended = true;
    parsed.defined = true;
    extra = parsed_extra;
    context = parsed;
    return true;
  }
  if (walker.Unterminated()) Say(problem, "the answer ends in a line without CR LF");
  return !walker.Unterminated();
}

bool ParseAuthDataResponse(char* answer, AuthData& auth, std::string* problem) {
  const std::string tag = atjudge::ExpectedPrefix(atcmd::kReadAuthData.text);
  std::vector<AnswerField> fields;
  auth.auth_type = -1;
  LineWalker walker(answer, tag);
  while (char* line = walker.Next()) {
    std::string_view params;
    if (!Parameters(line, tag, &params)) continue;
    Wanted wanted = FindContext(params, auth.cid, fields, problem);
    if (wanted == Wanted::Unreadable) return false;
    if (wanted == Wanted::No) continue;
    // Fewer than five fields leave the texts behind them empty; without at least the type
    // there is nothing to write back.
    if (fields.size() < 2 || fields.size() > 5) {
      Say(problem, "the entry has " + std::to_string(fields.size()) + " fields; 2 to 5 are known");
      return false;
    }
    AuthData parsed{};
    bool good = ReadNumber(fields[0].text, 1, 16, &parsed.cid);
    if (!good) Say(problem, "context " + std::to_string(auth.cid) + " lies outside 1 to 16");
    if (good && !ReadNumber(fields[1].text, 0, kMaxAuthType, &parsed.auth_type)) {
      Say(problem, "the auth type \"" + std::string(fields[1].text) + "\" is no number from 0 to 32767");
      good = false;
    }
    if (good && fields.size() > 2) good = CopyText(fields[2].text, parsed.password, "password", problem);
    if (good && fields.size() > 3) good = CopyText(fields[3].text, parsed.user_name, "user_name", problem);
    if (good && fields.size() > 4) good = CopyText(fields[4].text, parsed.plmn, "plmn", problem);
    if (!good) return false;
    auth = parsed;
    return true;
  }
  if (walker.Unterminated()) Say(problem, "the answer ends in a line without CR LF");
  return !walker.Unterminated();
}

bool IsWritableCardText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return false;
    if (c == '\\') {
      // The escaped character goes with its backslash; at the end there is none, and the
      // backslash would take the closing quote.
      if (++i == text.size()) return false;
      auto next = static_cast<unsigned char>(text[i]);
      if (next < 0x20 || next == 0x7F) return false;
    }
  }
  return true;
}

bool IsSendableText(std::string_view text) {
  return IsWritableCardText(text) && text.find('\\') == std::string_view::npos;
}

const char* FindUnsendableField(const PdpContext& context) {
  if (!IsWritableField(context.pdp_type)) return "pdp_type";
  if (!IsWritableField(context.apn)) return "apn";
  if (!IsWritableField(context.pdp_addr)) return "pdp_addr";
  return nullptr;
}

const char* FindUnsendableField(const PdpContextExtra& extra) {
  return IsWritableTail(extra.tail) ? nullptr : "tail";
}

const char* FindUnsendableField(const AuthData& auth) {
  if (!IsWritableField(auth.plmn)) return "plmn";
  if (!IsWritableField(auth.password)) return "password";
  if (!IsWritableField(auth.user_name)) return "user_name";
  return nullptr;
}

std::string CannotBeWrittenBack(const char* field) {
  return std::string("the card's ") + (field ? field : "record") +
         " holds a double quote, a backslash or a control character and cannot be written back";
}

std::optional<std::string> BuildCgdcontCommand(const PdpContext& context,
                                               const PdpContextExtra& extra, bool extended) {
  if (FindUnsendableField(context) || FindUnsendableField(extra)) return std::nullopt;
  std::string command(atcmd::kWriteContext.text);
  command += Unsigned16(context.cid);
  command += ",\"";
  command += context.pdp_type;
  command += "\",\"";
  command += context.apn;
  command += '"';
  // A context read in a form of its own goes back in it; otherwise behind the further
  // numbers the tail needs them in front of it.
  std::size_t count = (extended || extra.tail[0] != '\0') ? kLongForm : kShortForm;
  if (extra.printed >= kLeastForm && extra.printed < kLongForm && extra.printed != kShortForm &&
      extra.tail[0] == '\0')
    count = extra.printed;
  if (count > kAddress) {
    command += ",\"";
    command += context.pdp_addr;
    command += '"';
  }
  const std::int16_t numbers[] = {context.d_comp,        context.h_comp,
                                  extra.ipv4_addr_alloc, extra.request_type,
                                  extra.pcscf_discovery, extra.im_cn_signalling_flag_ind};
  for (std::size_t i = kFirstNumber; i < count; ++i) {
    command += ',';
    command += FormNumber(numbers[i - kFirstNumber], i, extra);
  }
  if (count == kLongForm) command += extra.tail;
  return command;
}

std::string BuildRemoveContextCommand(std::int16_t cid) {
  return std::string(atcmd::kWriteContext.text) + Unsigned16(cid);
}

std::optional<std::string> BuildAuthDataCommand(const AuthData& auth) {
  if (FindUnsendableField(auth)) return std::nullopt;
  std::string command(atcmd::kWriteAuthData.text);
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
