// Opens a library the updater needs only to check for or install an update. Linked in, libcurl,
// libarchive and libsodium brought some twenty libraries (TLS, LDAP, SSH, SASL and more) into every
// start of the program, which then mostly had nothing to update.
#pragma once

#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

class SharedLibrary {
 public:
  // Opens `soname` with the system's search rules; a failure reads "<what> cannot be loaded: ...".
  static bw::Result<SharedLibrary> open(const char* soname, std::string_view what);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  // Closes the library unless keep() was called.
  ~SharedLibrary();

  // Points `slot` at the function `name`, or fails naming the library and the function.
  template <class Function>
  bw::Status bind(const char* name, Function*& slot) const {
    auto symbol = find(name);
    if (!symbol) return bw::fail(symbol.error());
    slot = reinterpret_cast<Function*>(*symbol);
    return {};
  }

  // Leaves the library open for the process's life: its functions stay callable from anywhere,
  // and libcurl's TLS libraries must never be unloaded once set up.
  void keep() && noexcept { handle_ = nullptr; }

 private:
  SharedLibrary(void* handle, const char* soname, std::string_view what)
      : handle_(handle), soname_(soname), what_(what) {}
  bw::Result<void*> find(const char* name) const;

  void* handle_;
  std::string soname_;
  std::string what_;
};

}  // namespace bw::infra::updater
