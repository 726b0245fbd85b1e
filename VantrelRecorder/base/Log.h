#pragma once

#include <QString>
#include <string_view>

namespace vantrel {

// One time-stamped line to standard error and then to the log file; returns once the line
// is in the file. Never fails towards the caller; callable from any thread.
void log(const QString& message);
void log(std::string_view message);
inline void log(const char* message) {
    log(std::string_view(message));
}

// Where the log file lives: $XDG_STATE_HOME (or ~/.local/state) + "/Logs/Vantrel Recorder.log".
QString logFilePath();

// "Recording yyyy-MM-dd HH.mm" in local time.
QString stamp();

// A duration as m:ss or h:mm:ss; negative gives 0:00.
QString clock(double seconds);

} // namespace vantrel
