// Serving our offers on Wayland through data-control sources.
#include "data_sources.hpp"

#include <utility>

namespace bw::daemon {

DataSources::DataSources(const WaylandConnection& wl, const PortOptions& options)
    : wl_(wl), options_(options) {}

DataSources::~DataSources() {
  writers_.clear();
  for (auto& [source, answers] : sources_) zwlr_data_control_source_v1_destroy(source);
}

Status DataSources::take(Offer offer, zwlr_data_control_device_v1* device) {
  auto answers = OfferAnswers::make(std::move(offer));
  if (!answers) return fail(answers.error());
  auto* source = zwlr_data_control_manager_v1_create_data_source(wl_.manager());
  for (const std::string_view format : (*answers)->formats()) {
    zwlr_data_control_source_v1_offer(source, std::string(format).c_str());
  }
  zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
  sources_.emplace(source, std::move(*answers));
  own_ = source;
  zwlr_data_control_device_v1_set_selection(device, source);
  if (!wl_.flush()) return fail("the connection to the Wayland compositor was lost");
  return {};
}

void DataSources::withdraw() {
  if (own_ == nullptr) return;
  sources_.erase(own_);
  zwlr_data_control_source_v1_destroy(own_);
  own_ = nullptr;
  withdrawn_ = true;
  wl_.flush();
}

void DataSources::on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type,
                          std::int32_t fd) {
  static_cast<DataSources*>(data)->send(source, mime_type, fd);
}

void DataSources::on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  auto* self = static_cast<DataSources*>(data);
  if (self->own_ == source) self->own_ = nullptr;
  self->sources_.erase(source);
  zwlr_data_control_source_v1_destroy(source);
}

void DataSources::send(zwlr_data_control_source_v1* source, const char* mime_type, int fd) {
  auto it = sources_.find(source);
  auto bytes = it == sources_.end() ? nullptr : it->second->bytes_for(mime_type, options_.log);
  // Closing at once tells the reader there is nothing.
  if (!bytes) bytes = std::make_shared<const std::string>();
  auto writer = std::make_unique<PipeWriter>(fd, std::move(bytes));
  if (!writer->pump()) writers_.push_back(std::move(writer));
}

void DataSources::add_poll_fds(std::vector<pollfd>& fds) const {
  for (const auto& w : writers_) fds.push_back({w->fd(), POLLOUT, 0});
}

void DataSources::pump(PipeClock::time_point now) {
  std::erase_if(writers_, [&](const std::unique_ptr<PipeWriter>& w) {
    return w->pump() || now - w->started() > options_.send_timeout;
  });
}

}  // namespace bw::daemon
