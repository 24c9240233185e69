// The panic hook: stderr line, "PANIC: ..." log entry with a stack trace, "bw-error" event.
#include "bw/infra/crash_reporter.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bw/infra/log.hpp"
#include "fatal_signal.hpp"
#include "log_escape.hpp"

namespace bw::infra {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<EventSink> g_sink;
std::once_flag g_terminate_once;
std::atomic<bool> g_terminating{false};

std::shared_ptr<EventSink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

struct Panic {
  std::string message;
  std::string location;  // " at file:line", or empty where unknown
};

std::string at(const std::source_location& where) {
  return fmt::format(" at {}:{}", where.file_name(), where.line());
}

Panic describe(std::exception_ptr error, std::optional<std::source_location> where) {
  Panic panic{"panic", where ? at(*where) : std::string()};
  if (!error) return panic;
  try {
    std::rethrow_exception(error);
  } catch (const FatalError& e) {
    panic = {e.what(), at(e.where())};
  } catch (const std::exception& e) {
    panic.message = e.what();
  } catch (...) {
  }
  return panic;
}

void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Trace {
  std::string text;
  std::string first_location;  // " at file:line" of the first frame with source information
};

// The C library's and the system headers' frames name no place the reader can act on.
bool is_program_source(std::string_view file) {
  return !file.empty() && !file.starts_with("./") && !file.starts_with("../") &&
         !file.starts_with("/usr/");
}

Trace stack_trace() {
  // The hook's own frames and the C++ runtime's below them help nobody: the trace starts at
  // the first frame outside this file and the runtime's terminate machinery.
  boost::stacktrace::stacktrace captured(0, 96);
  const auto& frames = captured.as_vector();
  std::size_t first = 0;
  while (first < frames.size()) {
    std::string file = frames[first].source_file();
    bool hook_frame = file.ends_with("crash_reporter.cpp") ||
                      (file.empty() && frames[first].name().empty()) ||
                      frames[first].name().find("__cxxabiv1") != std::string::npos;
    if (!hook_frame) break;
    ++first;
  }
  if (first == frames.size()) first = 0;
  Trace trace;
  for (std::size_t i = first; i < frames.size(); ++i) {
    trace.text += fmt::format("{:2}# {}\n", i - first, boost::stacktrace::to_string(frames[i]));
    if (trace.first_location.empty() && frames[i].source_line() != 0) {
      std::string file = frames[i].source_file();
      if (is_program_source(file)) {
        trace.first_location = fmt::format(" at {}:{}", file, frames[i].source_line());
      }
    }
  }
  while (!trace.text.empty() && trace.text.back() == '\n') trace.text.pop_back();
  return trace;
}

// The line itself, written piece by piece so that it needs no memory.
void write_panic_line(const Panic& panic) noexcept {
  write_stderr("panic: ");
  write_stderr(panic.message);
  write_stderr(panic.location);
  write_stderr("\n");
}

// `locate_by_trace`: the stack still holds the failing frames (terminate before unwinding), so
// the trace may name the place when the failure does not.
void run_hook(Panic panic, bool locate_by_trace) noexcept {
  // The stderr line goes out before the slow trace work wherever the location is already
  // settled, so that a trace that fails cannot swallow it.
  bool written = false;
  if (!locate_by_trace || !panic.location.empty()) {
    write_panic_line(panic);
    written = true;
  }
  try {
    Trace trace;
    try {
      trace = stack_trace();
    } catch (...) {
      trace.text = "(no stack trace)";
    }
    if (!written) {
      // Where the failure names no place, the innermost frame that knows its source does.
      panic.location = trace.first_location;
      write_panic_line(panic);
      written = true;
    }
    // The entry spans lines by design; only the failure's own words can come from outside.
    log_verbatim("error", "rs",
                 fmt::format("PANIC: {}{}\n{}", detail::log_escape(panic.message), panic.location,
                             trace.text));
    if (auto sink = current_sink()) {
      std::string payload = nlohmann::json(panic.message + panic.location)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      sink->emit(kErrorEvent, payload);
    }
  } catch (...) {  // out of memory while reporting: the stderr line is all we can give
    if (!written) write_stderr("panic: panic\n");
  }
}

[[noreturn]] void on_terminate() noexcept {
  if (!g_terminating.exchange(true)) {
    run_hook(describe(std::current_exception(), std::nullopt), true);
  }
  detail::let_abort_pass();  // reported already; the abort should not be reported again
  std::abort();
}

}  // namespace

void install_crash_reporter(std::shared_ptr<EventSink> sink) {
  {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
  }
  std::call_once(g_terminate_once, [] { std::set_terminate(on_terminate); });
  detail::install_fatal_signal_handlers();
}

void report_panic(std::exception_ptr error, std::optional<std::source_location> where) noexcept {
  try {
    // The stack has unwound to the handler by now: its trace cannot name the failing place.
    run_hook(describe(error, where), false);
  } catch (...) {
  }
}

void fatal(const std::string& message, std::source_location where) {
  throw FatalError(message, where);
}

}  // namespace bw::infra
