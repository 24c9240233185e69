// Pictures of image entries as data URLs the page can show: the thumbnail when there is one,
// read only from inside the images folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::app {

// The thumbnail's path beside a picture: the last extension replaced by "thumb.png" (42.png ->
// 42.thumb.png, a.b.png -> a.b.thumb.png, name -> name.thumb.png). Pure.
std::filesystem::path thumbnail_path(const std::filesystem::path& picture);

// Whether `path` lies inside `folder` by its words alone: no ".." component, and its leading
// components are exactly those of `folder` ("." components and repeated separators aside).
// Pure; touches no file.
bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// "data:image/png;base64,<bytes>" for the thumbnail of `image_path` when it qualifies, else for
// `image_path` itself. A file qualifies when it is a regular file lexically inside the images
// folder and, with every symbolic link resolved, still inside it. Fails with "image not found",
// or with the system's text when the chosen file cannot be read. Main thread (reads the whole
// file).
Result<std::string> image_data_url(std::string_view image_path);

// image_data_url answered as the JSON string the page receives. Main thread.
Result<std::string> image_data_url_json(std::string_view image_path);

}  // namespace bw::app
