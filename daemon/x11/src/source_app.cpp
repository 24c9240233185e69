// The clipboard owner's program, from the window properties, XRes and /proc.
#include "source_app.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace bw::daemon {

namespace {

std::optional<long> cardinal_property(const XConnection& x, Window window, Atom property) {
  PropertyValue value;
  if (read_property(x.display(), window, property, false, 64, value) != PropertyRead::Ok ||
      value.format != 32 || value.items32.empty()) {
    return std::nullopt;
  }
  return value.items32.front();
}

std::optional<Window> window_property(const XConnection& x, Window window, Atom property) {
  auto id = cardinal_property(x, window, property);
  if (!id || *id == 0) return std::nullopt;
  return static_cast<Window>(*id);
}

// _NET_WM_PID counts only for a window of a client on this machine.
bool on_this_machine(const XConnection& x, Window window) {
  PropertyValue machine;
  if (read_property(x.display(), window, x.atoms().wm_client_machine, false, 1024, machine) !=
          PropertyRead::Ok ||
      machine.format != 8) {
    return true;  // not said: trust the pid as window managers do
  }
  const std::string name(machine.bytes.c_str());
  return name.empty() || name == g_get_host_name() || name == "localhost";
}

std::optional<long> net_wm_pid(const XConnection& x, Window window) {
  auto pid = cardinal_property(x, window, x.atoms().net_wm_pid);
  if (!pid || *pid <= 0 || !on_this_machine(x, window)) return std::nullopt;
  return pid;
}

std::optional<long> client_pid(const XConnection& x, Window window) {
  int event_base = 0;
  int error_base = 0;
  if (!XResQueryExtension(x.display(), &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(x.display(), 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<long> pid;
  for (long i = 0; i < count && !pid; ++i) {
    const pid_t p = XResGetClientPid(&values[i]);
    if (p > 0) pid = p;
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::optional<std::string> wm_class(const XConnection& x, Window window) {
  XClassHint hint{};
  if (XGetClassHint(x.display(), window, &hint) == 0) return std::nullopt;
  const XPtr<char> name(hint.res_name);
  const XPtr<char> klass(hint.res_class);
  if (klass && *klass) return std::string(klass.get());
  if (name && *name) return std::string(name.get());
  return std::nullopt;
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<std::string> process_name(long pid) {
  const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::string comm = first_line(dir / "comm");
  if (comm.empty()) return std::nullopt;
  // The kernel keeps 15 bytes of the name; the executable's file name has the rest.
  constexpr std::size_t kCommLimit = 15;
  if (comm.size() == kCommLimit) {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink(dir / "exe", ec).filename().string();
    if (!ec && exe.starts_with(comm)) comm = exe;
  }
  return comm;
}

std::optional<std::string> source_app_of(const XConnection& x, Window owner) {
  if (owner == None) return std::nullopt;
  std::optional<long> pid = net_wm_pid(x, owner);
  const std::optional<Window> leader = window_property(x, owner, x.atoms().wm_client_leader);
  if (!pid && leader) pid = net_wm_pid(x, *leader);
  if (!pid) pid = client_pid(x, owner);
  if (pid) {
    if (auto name = process_name(*pid)) return name;
  }
  if (auto klass = wm_class(x, owner)) return klass;
  if (leader) return wm_class(x, *leader);
  return std::nullopt;
}

void SourceLookup::replace(std::unique_ptr<XConnection> x) {
  const std::lock_guard lock(mutex_);
  next_ = std::move(x);
}

std::optional<std::string> SourceLookup::name(Window owner) {
  {
    const std::lock_guard lock(mutex_);
    if (next_) x_ = std::move(next_);
  }
  if (!x_ || x_->lost()) return std::nullopt;
  return source_app_of(*x_, owner);
}

}  // namespace bw::daemon
