// The last words of a process that received a fatal signal.
#pragma once

namespace bw::infra::detail {

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT once, on an alternate
// stack, and remembers the storage root for them. Main thread.
void install_fatal_signal_handlers();

// Lets the next SIGABRT take its default course unreported: the terminate handler has already
// reported the failure before it aborts. Any thread.
void let_abort_pass() noexcept;

}  // namespace bw::infra::detail
