#pragma once
// Building the APN commands and reading the card's answers: pure functions, no I/O.
// Answers are zero-terminated texts inside the caller's buffer and are modified in place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ApnSettings.h"

// Splits one answer line at commas (the line is modified in place). Blanks are skipped in
// front of a field only; a field opening with a double quote loses its first and its last
// character, whatever the last one is. False when the line ends in a comma followed only by
// blanks (the fields split so far stay in the list).
bool SplitFields(char* line, std::vector<std::string>& fields);

// Answers are the AT service's: lines ended by CR LF. A text that ends without CR LF was
// cut short, and a read of it fails rather than take a half line for "no entry".

// Finds the "+CGDCONT:" line whose cid is exactly context.cid and copies it into context;
// a ten-parameter line also fills extra and sets extended_cgdcont. Lines of other
// contexts are skipped whatever they hold. No such line is success and leaves context as
// it was. False when the wanted line cannot be split, has neither 6 nor 10 parameters, a
// number that is not a plain decimal within 0 to 65535, or a text too long for its field;
// and when the answer ends in an unterminated line.
bool ParseCgdcontResponse(char* answer, PdpContext& context, PdpContextExtra& extra);

// Finds the "^AUTHDATA:" line whose cid is exactly auth.cid and copies it into auth.
// Without one, auth.auth_type becomes -1 and the rest stays. False when the wanted line
// has fewer than two or more than five fields, a type that is not a plain decimal within
// 0 to 32767, or a text too long for its field; and on an unterminated line.
bool ParseAuthDataResponse(char* answer, AuthData& auth);

// The last line of a complete answer (its final result), or "" when the answer does not
// end in CR LF.
std::string_view FinalResult(const char* answer);
// The answer's final result is OK: "+CME ERROR: TOKEN INVALID" holds an "OK" too.
bool EndsInOk(const char* answer);
bool ContainsSimFailure(const char* answer);

// Text that may stand between the double quotes of a command: no double quote, no
// backslash (an escape on some cards) and no control character (CR and LF would end the
// command and start another).
bool IsSendableText(std::string_view text);

// The name of the first text field that cannot be put into its command (unterminated
// within its width, or not sendable), or nullptr when all can.
const char* FindUnsendableField(const PdpContext& context);
const char* FindUnsendableField(const AuthData& auth);

// "AT+CGDCONT=cid,"type","apn","addr",d,h[,a,r,p,i]"; numbers as unsigned 16-bit
// decimals. Nothing when a text field cannot be sent.
std::optional<std::string> BuildCgdcontCommand(const PdpContext& context,
                                               const PdpContextExtra& extra, bool extended);

// "AT+CGDCONT=cid": undefines the context.
std::string BuildRemoveContextCommand(std::int16_t cid);

// "AT^AUTHDATA=cid,type,"plmn","password","user"". Nothing when a text field cannot be
// sent.
std::optional<std::string> BuildAuthDataCommand(const AuthData& auth);
