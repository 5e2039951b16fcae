#pragma once
// The fixed Japanese texts: result and progress messages, and the dialog's labels. A code
// not in a table yields the table's first text.
#include <string>

const char16_t* GetMessageText(int code);
const char16_t* GetLabelText(int code);

struct InputRefusal;
enum class InputField;

// Why the dialog refuses a value, naming the field, in the message table's style.
std::u16string GetRefusalText(InputField field, const InputRefusal& refusal);

struct ChangeRefusal;

// Why the change sequence refuses a change (device/ChangeSequence.h), in the message table's
// style: the same refusal the command line states in English.
std::u16string GetChangeRefusalText(const ChangeRefusal& refusal);
