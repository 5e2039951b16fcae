#pragma once
// Building the APN commands and reading the card's answers: pure functions, no I/O.
// Answers are zero-terminated texts inside the caller's buffer and are modified in place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apn/ApnSettings.h"

// One parameter of an answer line.
struct AnswerField {
  // Between the double quotes exactly as the card wrote it, escapes not decoded, so that
  // the same bytes go back; an unquoted token without the blanks around it.
  std::string_view text;
  // The token as written, quotes included, without the blanks around it.
  std::string_view raw;
  bool quoted = false;
};

// Reads the parameters of one answer line (the text behind its "+NAME:") as 27.007 writes
// them: comma-separated, blanks around separators ignored, a double-quoted string is one
// token in which commas and blanks are text and a backslash takes the next character with
// it (an escaped quote does not close the string). Empty fields are fields: "a,,b" has
// three, "a," two; a line of blanks only has none. Any number of fields. False, with the
// reason in *problem, for a quoted string that is not closed, text between a closing quote
// and the next comma, or a double quote inside an unquoted token; the fields read before
// the fault stay in the list. The views point into `line`.
bool SplitFields(std::string_view line, std::vector<AnswerField>& fields,
                 std::string* problem = nullptr);

// Answers are the AT service's: lines ended by CR LF. A text that ends without CR LF was
// cut short, and a read of it fails rather than take a half line for "no entry".

// Finds the "+CGDCONT:" line (tag in any letter case) whose cid is exactly context.cid and
// copies it into context, with `defined` set; extra gets how the numbers were written and
// the parameters after the tenth. A line with ten or more parameters also fills extra's
// four numbers and sets `extended` (the card writes the ten-parameter form; nothing here
// clears it). Lines of other contexts are skipped whatever
// they hold. No such line is success and leaves context as it was. False, with the reason
// in *problem, when the wanted line cannot be read (or a line's cid cannot), has fewer than
// 3 parameters (a line may end after any optional one: extra.printed keeps how many
// came, and the fields left off stay empty), a number that is not a plain decimal within 0 to 65535, or a text
// too long for its field; and when the answer ends in an unterminated line.
bool ParseCgdcontResponse(char* answer, PdpContext& context, PdpContextExtra& extra,
                          bool& extended, std::string* problem = nullptr);

// Finds the "^AUTHDATA:" line (tag in any letter case) whose cid is exactly auth.cid and
// copies it into auth. Without one, auth.auth_type becomes -1 and the rest stays. False
// when the wanted line cannot be read, has fewer than two or more than five fields, a type
// that is not a plain decimal within 0 to 32767, or a text too long for its field; and on
// an unterminated line.
bool ParseAuthDataResponse(char* answer, AuthData& auth, std::string* problem = nullptr);

// Two rules for what may stand between the double quotes of a command. Neither allows a
// control character (CR and LF would end the command and start another).
//
// IsWritableCardText is for values the card reported, which go back byte for byte: a
// backslash is allowed when it takes a next character with it, as in the card's own
// answer (an escaped quote included); an unescaped double quote or a backslash at the end
// would end the string early. The commands are built under this rule.
//
// IsSendableText is for values a person typed: it also refuses every backslash, which a
// card may take for the start of an escape and then store something else than was typed.
bool IsWritableCardText(std::string_view text);
bool IsSendableText(std::string_view text);

// The name of the first text field that cannot be put into its command (unterminated
// within its width, or not writable), or nullptr when all can.
const char* FindUnsendableField(const PdpContext& context);
const char* FindUnsendableField(const PdpContextExtra& extra);
const char* FindUnsendableField(const AuthData& auth);

// Why a record whose `field` FindUnsendableField named is not written: the one wording of
// that refusal wherever it is told.
std::string CannotBeWrittenBack(const char* field);

// kWriteContext's head, then "cid,"type","apn","addr",d,h[,a,r,p,i[tail]]": numbers as unsigned 16-bit
// decimals, in quotes or left empty as the card wrote them; the ten-parameter form when
// `extended` or when extra holds a tail, and as many parameters as the card printed when
// extra.printed says so: a parameter it left off is not given and is not sent. Nothing when a text field or the tail cannot be
// sent.
std::optional<std::string> BuildCgdcontCommand(const PdpContext& context,
                                               const PdpContextExtra& extra, bool extended);

// kWriteContext's head, then the cid alone: undefines the context.
std::string BuildRemoveContextCommand(std::int16_t cid);

// kWriteAuthData's head, then "cid,type,"plmn","password","user"". Nothing when a text field cannot be
// sent.
std::optional<std::string> BuildAuthDataCommand(const AuthData& auth);
