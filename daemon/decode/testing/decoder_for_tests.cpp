// Compiled into every test executable that decodes pictures: the decoder is the built daemon.
#include "bw/daemon/picture_decoder.hpp"

namespace {

const bool decoder_named = [] {
  bw::daemon::set_decoder_program(BW_DECODER_PROGRAM);
  return true;
}();

}  // namespace
