// The FIFO-driven clipboard: one reader thread, offers appended as JSON lines.
#include "test_clipboard_port.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace bw::daemon {
namespace {

class TestClipboardPort final : public ClipboardPort {
 public:
  explicit TestClipboardPort(std::filesystem::path dir) : dir_(std::move(dir)) {}

  ~TestClipboardPort() override {
    // Wake the reader blocked on the FIFO with a writer of our own.
    stopping_ = true;
    const int fd = ::open((dir_ / "captures").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (reader_.joinable()) reader_.join();
  }

  Status start(ClipboardEvents events) override {
    const auto fifo = dir_ / "captures";
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
      return fail(fmt::format("cannot create {}", fifo.string()));
    }
    events_ = std::move(events);
    reader_ = std::thread([this, fifo] { read_loop(fifo); });
    return {};
  }

  Status offer(Offer offer) override {
    nlohmann::json line = std::visit(
        [](const auto& o) -> nlohmann::json {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, OfferText>) return {{"text", o.text}};
          if constexpr (std::is_same_v<T, OfferImage>) return {{"png_file", o.png_path}};
          if constexpr (std::is_same_v<T, OfferFiles>) return {{"files", o.paths}};
          if constexpr (std::is_same_v<T, OfferTextAndImage>) {
            return {{"text", o.text}, {"png_file", o.png_path}};
          }
        },
        offer);
    write(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return {};
  }

  Status withdraw() override {
    write(R"({"withdrawn":true})");
    return {};
  }

  Status paste_keys() override {
    return fail(fmt::format("{}: the test clipboard has no keyboard", kCannotTypeText));
  }

 private:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::ofstream out(dir_ / "offers.jsonl", std::ios::app);
    out << line << '\n';
  }

  void read_loop(const std::filesystem::path& fifo) {
    while (!stopping_) {
      std::FILE* in = std::fopen(fifo.c_str(), "r");
      if (!in) return;
      char* line = nullptr;
      std::size_t cap = 0;
      while (!stopping_ && ::getline(&line, &cap, in) > 0) deliver(line);
      std::free(line);
      std::fclose(in);
    }
  }

  void deliver(const char* text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return;
    Capture capture;
    if (auto app = json.find("source_app"); app != json.end() && app->is_string()) {
      capture.source_app = app->get<std::string>();
    }
    if (json.contains("owner_gone")) {
      if (events_.on_owner_gone) events_.on_owner_gone();
      return;
    }
    if (auto t = json.find("text"); t != json.end() && t->is_string()) {
      capture.content = ClipText{t->get<std::string>()};
    } else if (auto p = json.find("png_file"); p != json.end() && p->is_string()) {
      std::ifstream file(p->get<std::string>(), std::ios::binary);
      capture.content =
          ClipImage{std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {})};
    } else if (auto f = json.find("files"); f != json.end() && f->is_array()) {
      ClipFiles files;
      for (const auto& path : *f) {
        if (path.is_string()) files.paths.push_back(path.get<std::string>());
      }
      capture.content = std::move(files);
    } else {
      return;
    }
    if (events_.on_capture) events_.on_capture(std::move(capture));
  }

  std::filesystem::path dir_;
  ClipboardEvents events_;
  std::thread reader_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<ClipboardPort> make_test_clipboard_port(std::filesystem::path dir) {
  return std::make_unique<TestClipboardPort>(std::move(dir));
}

}  // namespace bw::daemon
