// Version-4 ids in their 36-character text form: temporary file names and install folders.
#pragma once

#include <uuid/uuid.h>

#include <string>

namespace bw::infra {

inline std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace bw::infra
