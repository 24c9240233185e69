// The panic hook: turns an escaped exception, std::terminate or a fatal signal into a line on
// stderr, a "PANIC: ..." log entry with a stack trace and a "bw-error" event.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "bw/infra/event_sink.hpp"

namespace bw::infra {

// Installs the process-wide handlers: std::terminate (hook, then abort) and SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT on an alternate stack (stderr line and a best-effort log line, then
// the default action). The sink receives "bw-error" from report_panic and the terminate handler;
// it may be null, and a later call replaces it. Main thread; call after init_logging.
void install_crash_reporter(std::shared_ptr<EventSink> sink);

// The hook for an exception that escaped a task or a command: writes "panic: <message><location>"
// to stderr, logs "PANIC: <message><location>\n<trace>" and emits "bw-error" with message and
// location. The message is what() where there is one, else "panic". The location is the one a
// FatalError carries, else `where` when the caller knows where the failure arose; a handler that
// only caught the exception knows its own line, which is not that place, so it passes nothing and
// the location is left out. The process goes on. Any thread; never throws.
void report_panic(std::exception_ptr error,
                  std::optional<std::source_location> where = std::nullopt) noexcept;

// The project's own fatal error: carries where it was raised so the panic names that place.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message,
                      std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// Throws a FatalError carrying the caller's location.
[[noreturn]] void fatal(const std::string& message,
                        std::source_location where = std::source_location::current());

}  // namespace bw::infra
