// The parts of an address that the window's policies compare: origin and scheme.
#pragma once

#include <string>

namespace bw::host {

// "scheme://host[:port]" of an address in lower case, or empty when it has none. Any thread.
std::string origin_of(const char* uri);

// The scheme of an address as written ("https"), or empty when it has none. Any thread.
std::string scheme_of(const char* uri);

}  // namespace bw::host
