// What an offer of ours answers when a program pastes it: the formats of its kind, best first,
// and the bytes for each. Built once when the port takes the clipboard.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

class OfferAnswers {
 public:
  // Fails when an offered picture's file is missing. Any thread.
  static Result<std::shared_ptr<const OfferAnswers>> make(Offer offer);

  // The formats the offer answers: a text in the text formats, a picture as PNG, files as URI
  // lists and (their paths one a line) in the text formats, a text and a picture in the text
  // formats and then as PNG.
  const std::vector<std::string_view>& formats() const noexcept { return formats_; }
  // The bytes for `format`, or null when the offer has none in it. Text formats are answered in
  // UTF-8 (text/plain included: what every reader on a UTF-8 desktop expects), STRING in
  // Latin-1. A picture is read from its file at paste time, the daemon keeps none in memory,
  // and read once however many pastes ask at the same moment; a file that cannot be read is
  // noted and answers nothing. The port's thread.
  std::shared_ptr<const std::string> bytes_for(std::string_view format, const PortNote& note) const;

 private:
  enum class Kind { Text, Image, Files };
  OfferAnswers() = default;

  Kind kind_ = Kind::Text;
  std::vector<std::string_view> formats_;
  std::shared_ptr<const std::string> text_;  // the text, or the files' paths one a line
  std::shared_ptr<const std::string> uri_list_;
  std::shared_ptr<const std::string> gnome_copied_files_;
  std::string png_path_;  // empty when there is no picture
  // The picture's bytes while any paste holds them. The port's thread.
  mutable std::weak_ptr<const std::string> png_;
};

}  // namespace bw::daemon
