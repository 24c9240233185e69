// An offer's answers in each clipboard format.
#include "bw/daemon/port/offer_answers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "bw/daemon/port/clip_formats.hpp"

namespace bw::daemon {

namespace {

constexpr std::string_view kPng = "image/png";
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kGnomeCopiedFiles = "x-special/gnome-copied-files";
constexpr std::string_view kLatin1 = "STRING";  // the one text format not answered in UTF-8
// This order is the order the formats are answered in; TEXT and text/plain are answered in UTF-8
// like the first two.
constexpr std::array<std::string_view, 5> kTextFormats{"UTF8_STRING", "text/plain;charset=utf-8",
                                                       "text/plain", kLatin1, "TEXT"};

std::shared_ptr<const std::string> shared(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

Status picture_exists(const std::string& png_path) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be checked, is absent or is not a
  // regular file counts as missing.
  if (!std::filesystem::is_regular_file(png_path, ec)) {
    return fail("the picture file is missing: " + png_path);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const OfferAnswers>> OfferAnswers::make(Offer offer) {
  // Plain new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<OfferAnswers> a(new OfferAnswers);
  if (auto* text = std::get_if<OfferText>(&offer)) {
    a->kind_ = Kind::Text;
    a->text_ = shared(std::move(text->text));
  } else if (auto* image = std::get_if<OfferImage>(&offer)) {
    if (auto s = picture_exists(image->png_path); !s) return fail(s.error());
    a->kind_ = Kind::Image;
    a->png_path_ = std::move(image->png_path);
    // A picture alone answers only PNG; a text with a picture is kept as Kind::Text with png_path_
    // set, so it gets the text formats and then PNG below.
    a->formats_ = {kPng};
  } else if (auto* both = std::get_if<OfferTextAndImage>(&offer)) {
    if (auto s = picture_exists(both->png_path); !s) return fail(s.error());
    a->kind_ = Kind::Text;
    a->text_ = shared(std::move(both->text));
    a->png_path_ = std::move(both->png_path);
  } else {
    auto& files = std::get<OfferFiles>(offer);
    a->kind_ = Kind::Files;
    a->text_ = shared(text_from_paths(files.paths));
    a->uri_list_ = shared(uri_list_from_paths(files.paths));
    a->gnome_copied_files_ = shared(gnome_copied_files_from_paths(files.paths));
    a->formats_ = {kUriList, kGnomeCopiedFiles};
  }
  if (a->kind_ != Kind::Image) {
    a->formats_.insert(a->formats_.end(), kTextFormats.begin(), kTextFormats.end());
    // Text first: a text field takes the first format it knows, a picture reader looks for one.
    if (!a->png_path_.empty()) a->formats_.push_back(kPng);
  }
  return std::shared_ptr<const OfferAnswers>(std::move(a));
}

std::shared_ptr<const std::string> OfferAnswers::bytes_for(std::string_view format,
                                                           const PortNote& note) const {
  const auto complain = [&](const std::string& message) {
    if (note) note("error", message);
  };
  if (format == kPng) {
    if (png_path_.empty()) return nullptr;
    // While any paste still holds the bytes they are shared: two pastes at the same moment read
    // the file once. Once every holder lets go, the next paste reads the file again.
    if (auto held = png_.lock()) return held;
    std::ifstream in(png_path_, std::ios::binary);
    if (!in) {
      complain("the picture to paste could not be read: " + png_path_ + ": " +
               std::strerror(errno));
      return nullptr;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The picture is read up to its end; bad() marks a read that failed partway, and the partial
    // bytes are not answered.
    if (in.bad()) {
      complain("the picture to paste could not be read: " + png_path_);
      return nullptr;
    }
    auto png = shared(std::move(bytes));
    png_ = png;
    return png;
  }
  // A picture offer has no text, so every format other than PNG answers nothing.
  if (kind_ == Kind::Image) return nullptr;
  if (kind_ == Kind::Files) {
    // Any other format a files offer is asked for falls through to the text formats, where text_
    // holds the paths one a line.
    if (format == kUriList) return uri_list_;
    if (format == kGnomeCopiedFiles) return gnome_copied_files_;
  }
  // STRING is converted afresh at each paste; characters outside Latin-1 become '?'.
  if (format == kLatin1) return shared(latin1_from_utf8(*text_));
  const bool text =
      std::find(kTextFormats.begin(), kTextFormats.end(), format) != kTextFormats.end();
  // A format outside the text formats, such as a URI list asked of a text offer, answers nothing.
  return text ? text_ : nullptr;
}

}  // namespace bw::daemon
