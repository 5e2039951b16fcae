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

// Finds the "+CGDCONT: 16" line whose cid equals context.cid and copies it into context.
// A ten-parameter line also fills extra and sets extended_cgdcont. No matching line is
// success and leaves context as it was. False on a line that cannot be split, a wrong
// number of parameters, or a text of the wanted context too long for its field.
bool ParseCgdcontResponse(char* answer, PdpContext& context, PdpContextExtra& extra);

// Finds the "^AUTHDATA:" line whose cid equals auth.cid and copies it into auth. Without
// one, auth.auth_type becomes -1 and the rest stays. False on a line of six or more fields
// or a text of the wanted context too long for its field.
bool ParseAuthDataResponse(char* answer, AuthData& auth);

bool ContainsOk(const char* answer);
bool ContainsSimFailure(const char* answer);
// A read's answer counts only when it carries the command's information line or the final
// "OK": an empty answer (time-out), "ERROR" or a "+CME ERROR:" would otherwise read as "no
// entry for the context", and the write that follows would blank the card's entry.
bool IsReadAnswer(const char* answer, const char* information_tag);

// Text that may stand between the double quotes of a command: no double quote and no
// control character (CR and LF would end the command and start another).
bool IsSendableText(std::string_view text);

// The name of the first text field that cannot be put into its command (unterminated
// within its width, or not sendable), or nullptr when all can.
const char* FindUnsendableField(const PdpContext& context);
const char* FindUnsendableField(const AuthData& auth);

// "AT+CGDCONT=cid,"type","apn","addr",d,h[,a,r,p,i]"; numbers as unsigned 16-bit
// decimals. Nothing when a text field cannot be sent.
std::optional<std::string> BuildCgdcontCommand(const PdpContext& context,
                                               const PdpContextExtra& extra, bool extended);

// "AT^AUTHDATA=cid,type,"plmn","password","user"". Nothing when a text field cannot be
// sent.
std::optional<std::string> BuildAuthDataCommand(const AuthData& auth);
