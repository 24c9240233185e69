// The application object: toolkit start-up and the single-instance service on the session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bw/infra/result.hpp"

typedef struct _GtkApplication GtkApplication;

namespace bw::host {

struct ApplicationCallbacks {
  // Main thread, once, in every start, after the toolkit started and before the claim on the
  // session bus: begin what the first process will need, so that it loads while the claim waits
  // for the bus. A second start drops it unused.
  std::function<void()> on_prepare;
  // Main thread, once, in the first process when the event loop has started: build the window.
  std::function<void()> on_start;
  // Main thread, in the first process, when another start of the program handed over to it.
  std::function<void(std::vector<std::string> arguments, std::string working_folder)>
      on_second_instance;
};

class Application {
 public:
  // Main thread. Initialises the toolkit and claims `id`; fails with the toolkit's text when
  // there is no display to open.
  static bw::Result<std::unique_ptr<Application>> create(std::string id,
                                                         ApplicationCallbacks callbacks);
  ~Application();

  // Main thread. Runs until the last window is closed and returns the exit status (0). A second
  // start hands its arguments and working folder to the first and returns 0 before on_start.
  int run(int argc, char** argv);

  // Main thread. Ends the event loop; run() returns.
  void quit();

  GtkApplication* gtk() const noexcept;

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bw::host
