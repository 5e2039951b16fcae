#pragma once
// The codes of the message table (app/Messages.cpp): what the dialog's status line and list,
// and the command line's failure line, show. Where a result of the APN operations or the
// device managers is shown as it stands, its code is that result's number.
#include "apn/ApnResult.h"

enum MessageCode : int {
  kMsgUnknownError = 1,
  kMsgEnumerationFailed = 2,
  kMsgNoDevice = apn::kNoCard,
  kMsgNoOperatorDevice = apn::kNoOperatorCard,
  kMsgDefaultDone = 8,
  kMsgDefaultFailed = 9,
  kMsgChanged = 10,
  kMsgModifyFailed = 11,
  kMsgReadDone = 12,
  kMsgReadFailed = 13,
  kMsgRestarted = 14,
  kMsgResetFailed = 15,
  kMsgSimFailure = apn::kSimFailure,
  kMsgRestarting = 17,
  kMsgModifyWritten = 18,
  kMsgDefaultWritten = 19,
  kMsgModified = 20,
  kMsgDefaulted = 21,
  kMsgNoAuthType = 22,
  kMsgLookingForDevice = 23,
  // Reasons of the change sequence's refusals, told after the failure's message.
  kMsgStoredUnsendable = 30,
  kMsgNoAuthEntry = 31,
};
