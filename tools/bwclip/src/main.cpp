// bwclip's entry point.
#include "cli.hpp"

int main(int argc, char** argv) {
  return bw::tools::main_entry(argc, argv);
}
