#pragma once
// The fixed Japanese texts: result and progress messages, and the dialog's labels. A code
// not in a table yields the table's first text.

const char16_t* GetMessageText(int code);
const char16_t* GetLabelText(int code);
