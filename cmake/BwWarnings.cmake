# One interface target carries the warning flags for every target of the project.
add_library(bw_warnings INTERFACE)
add_library(bw::warnings ALIAS bw_warnings)
target_compile_options(bw_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # g++ 12 at -O2 reports Asio's recycling allocator (sized operator new paired with a plain
  # delete through its own hooks) as mismatched; the pairing is correct.
  -Wno-mismatched-new-delete
  # g++ 12 at -O2 flags moved-from std::variant/std::optional members as maybe-uninitialized
  # (a known false positive of that release); -Wuninitialized still catches the real cases.
  -Wno-maybe-uninitialized
  $<$<BOOL:${BW_WERROR}>:-Werror>)
