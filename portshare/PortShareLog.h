#pragma once
// Every line of the port-sharing code goes to the application log through here. A test
// may watch the lines as they are written (the application log itself writes nothing
// until a stream is attached).
#include <cstddef>

using PortShareLogObserver = void (*)(const char* line, void* context);

// Formats like printf (the application log's 10240-byte message limit applies) and hands
// the message to CAppLog::LogInfo.
void PortShareLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs an observer of formatted messages, or removes it with nullptr. At most one.
void SetPortShareLogObserver(PortShareLogObserver observer, void* context);

// Renders outside bytes for a log line: the text up to the first NUL, at most length
// bytes, with control and non-ASCII bytes shown as \xNN.
void RenderLogText(const char* bytes, std::size_t length, char* out, std::size_t out_size);
