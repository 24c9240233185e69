// What the decoder process does to itself before it reads a picture. Shared with the tests'
// misbehaving decoder, so the limits they prove are the ones the real decoder runs under.
#pragma once

#include <cstdint>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Processor seconds and address space; a picture past either ends the process.
Status limit_decoder(int cpu_seconds, std::uint64_t memory_bytes);

// From here on the process can only compute, allocate, and read and write the descriptors it
// holds: opening files, sockets, running programs and every other system call fail with EPERM.
// Descriptors other than the standard three are closed first.
Status lock_down_decoder();

}  // namespace bw::daemon
