// Copying and pasting with xclip from tests and benchmarks, with deadlines.
#pragma once

#include <string>
#include <string_view>

#include "bw/infra/result.hpp"
#include "bw/testing/process.hpp"

namespace bw::daemon::testing {

using bw::testing::ProcessResult;
using bw::testing::run_process;
using bw::testing::start_process;
// A process that keeps running (xclip -quiet -i) until stop() or destruction ends it.
using ChildProcess = bw::testing::Process;

// Copies `bytes` to CLIPBOARD with xclip (as `target` when given) and returns once xclip owns it.
Status xclip_copy(std::string_view bytes, std::string_view target = {});
// Selects `bytes` as PRIMARY with xclip and returns once xclip owns it.
Status xclip_select(std::string_view bytes);
// Pastes CLIPBOARD with xclip (as `target` when given).
Result<std::string> xclip_paste(std::string_view target = {});

}  // namespace bw::daemon::testing
