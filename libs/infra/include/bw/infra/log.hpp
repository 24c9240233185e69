// The suite's daily log files under R/logs, shared by every suite program, and report_error.
#pragma once

#include <string_view>

#include "bw/infra/event_sink.hpp"

namespace bw::infra {

// Sets the process's app name (the first call wins), creates the log folder, deletes log files
// older than 14 days by name and writes the "--- <app> started ---" line. Main thread at start,
// but safe against concurrent calls.
void init_logging(std::string_view app_name);

// Sets the app name like init_logging, without a start line: for a part of the program that the
// process loads after init_logging ran, with its own copy of this library. Any thread.
void continue_logging(std::string_view app_name);

// Appends "HH:MM:SS.mmm [LEVEL][app][tag] message\n" to today's file with one append-mode
// open, one write and one close, so whole lines from several threads and processes never mix.
// The message's control characters are written as escapes (\n, \x1b) and a backslash is
// doubled, so no text can end the line and forge the next one. The levels are info, warn and
// error, in any case; any other level text is written as ERROR, with "(level "<text>") " before
// the message. A missing folder or any other failure drops the line. Any thread.
void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept;

// log_line for the program's own multi-line entries (a crash with its stack trace): the message
// is written unescaped, its later lines without a stamp. Never for text from outside. Any thread.
void log_verbatim(std::string_view level, std::string_view tag, std::string_view message) noexcept;

// log_line with the level "info" / "error". Any thread.
void log_info(std::string_view tag, std::string_view message) noexcept;
void log_error(std::string_view tag, std::string_view message) noexcept;

// Logs `message` as an error with the tag "rs", then emits "bw-error" with the message as a JSON
// string so the window shows it. Any thread.
void report_error(EventSink& sink, std::string_view message) noexcept;

// The app name stored by init_logging, or "Unknown" before it ran. Any thread.
std::string_view app_name() noexcept;

}  // namespace bw::infra
