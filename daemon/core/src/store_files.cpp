// The files beside the database: pictures with their thumbnails and very large texts, where they
// lie, how they go, and how they are made to agree with the rows again after a stop.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "bw/infra/log.hpp"
#include "bw/infra/private_files.hpp"
#include "store_state.hpp"
#include "text_files.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;
namespace {

// A name the store gives its files: "<id><suffix>", or "<id><suffix>.XXXXXX", the temporary file
// of a write that a stop cut short. The sweeps touch no other name: anything else in the folder
// was put there by someone else and is left alone.
struct OwnName {
  std::int64_t id = 0;
  bool temporary = false;
};

std::optional<OwnName> own_name(std::string_view name, std::string_view suffix) {
  std::int64_t id = 0;
  const char* const end = name.data() + name.size();
  auto [rest_at, ec] = std::from_chars(name.data(), end, id);
  if (ec != std::errc() || rest_at == name.data() || id < 0) return std::nullopt;
  std::string_view rest(rest_at, static_cast<std::size_t>(end - rest_at));
  if (!rest.starts_with(suffix)) return std::nullopt;
  rest.remove_prefix(suffix.size());
  if (rest.empty()) return OwnName{id, false};
  // mkostemp's six letters and digits.
  const bool temporary =
      rest.size() == 7 && rest[0] == '.' && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      });
  if (temporary) return OwnName{id, true};
  return std::nullopt;
}

}  // namespace

fs::path thumbnail_for(const fs::path& picture) {
  fs::path out = picture;
  if (picture.has_extension()) {
    out.replace_extension("thumb.png");
  } else {
    out += ".thumb.png";
  }
  return out;
}

fs::path texts_dir(const StoreConfig& config) {
  return config.database.parent_path() / "texts";
}

fs::path picture_file(const StoreConfig& config, std::int64_t id) {
  return config.images_dir / fmt::format("{}.png", id);
}

fs::path text_file(const StoreConfig& config, std::int64_t id) {
  return text_file_path(texts_dir(config), id);
}

fs::path Store::picture_path(std::int64_t id) const {
  return picture_file(config_, id);
}

fs::path Store::thumbnail_path(std::int64_t id) const {
  return thumbnail_for(picture_path(id));
}

fs::path Store::text_path(std::int64_t id) const {
  return text_file(config_, id);
}

// Unlinking a 100 MB file took 70 ms here: the worker does it, outside the store's lock, so
// that the removal is answered and lists go on. Files a stop leaves behind have no row and are
// swept at the next start.
void remove_side_files(StoreState& state, const RemovedContent& removed) {
  std::error_code ec;
  const fs::path& images = state.config.images_dir;
  for (const auto& name : removed.pictures) {
    fs::remove(images / name, ec);
    fs::remove(thumbnail_for(images / name), ec);
  }
  if (removed.texts.empty()) return;
  std::vector<fs::path> texts;
  for (auto id : removed.texts) texts.push_back(text_file(state.config, id));
  if (state.worker) {
    state.worker->discard(std::move(texts));
  } else {
    for (const auto& file : texts) fs::remove(file, ec);
  }
}

// Pictures whose rows never committed (the daemon was killed mid-capture) are swept away.
Status sweep_pictures(StoreState& state) {
  std::unordered_set<std::string> kept;
  if (auto s = state.statements.all_images.each_row(
          [&](const sql::Stmt& row) { kept.insert(row.text(0)); });
      !s) {
    return s;
  }
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(state.config.images_dir, ec)) {
    const std::string name = item.path().filename().string();
    std::string picture = name;
    auto own = own_name(name, ".png");
    if (!own) {
      own = own_name(name, ".thumb.png");
      picture = name.substr(0, name.find(".thumb.png")) + ".png";
    }
    if (!own) continue;
    if (own->temporary || !kept.contains(picture)) {
      fs::remove(item.path(), ec);
    } else {
      infra::make_owner_only(item.path());
    }
  }
  return {};
}

// After any stop, files and rows agree again: a file whose entry never committed (or whose
// removal committed before the file went) is deleted; an entry whose file is missing or of
// another size is removed with a line in the log, since its text can no longer be given whole.
Status sweep_text_files(StoreState& state) {
  auto& statements = state.statements;
  std::unordered_map<std::int64_t, std::int64_t> expected;
  if (auto s = statements.all_text_files.each_row(
          [&](const sql::Stmt& row) { expected.emplace(row.int64(0), row.int64(1)); });
      !s) {
    return s;
  }
  std::unordered_set<std::int64_t> sound;
  std::error_code ec;
  const fs::path dir = texts_dir(state.config);
  fs::directory_iterator files(dir, ec);
  if (ec) {
    // Unreadable is not missing: no entry goes for it (reading one fails until it is fixed).
    infra::log_error(
        "rs", fmt::format("cannot check the stored texts in {}: {}", dir.string(), ec.message()));
    return {};
  }
  for (const auto& item : files) {
    const auto own = own_name(item.path().filename().string(), ".txt");
    if (!own) continue;
    const auto found = own->temporary ? expected.end() : expected.find(own->id);
    std::error_code size_ec;
    if (found != expected.end() && fs::is_regular_file(item.symlink_status(size_ec)) &&
        fs::file_size(item.path(), size_ec) == static_cast<std::uintmax_t>(found->second) &&
        !size_ec) {
      sound.insert(own->id);
      infra::make_owner_only(item.path());
    } else {
      fs::remove(item.path(), ec);
    }
  }
  std::vector<std::int64_t> lost;
  for (const auto& [id, bytes] : expected) {
    if (!sound.contains(id)) lost.push_back(id);
  }
  if (lost.empty()) return {};
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return s;
  for (auto id : lost) {
    if (auto s = statements.delete_one.bind(1, id).run(); !s) return s;
  }
  if (auto s = tx.commit(); !s) return s;
  for (auto id : lost) {
    infra::log_error("rs", fmt::format("entry {} is removed from the history: its text file {} is "
                                       "missing or damaged",
                                       id, text_file(state.config, id).string()));
  }
  state.unpinned.reset();
  state.any_long_text.reset();
  return {};
}

Result<std::vector<fs::path>> Store::pictures_without_thumbnail() {
  std::lock_guard lock(state_->mutex);
  std::vector<fs::path> out;
  if (auto s = state_->statements.all_images.each_row([&](const sql::Stmt& row) {
        fs::path picture = config_.images_dir / row.text(0);
        std::error_code ec;
        if (!fs::exists(thumbnail_for(picture), ec) && fs::exists(picture, ec)) {
          out.push_back(std::move(picture));
        }
      });
      !s) {
    return fail(s.error());
  }
  return out;
}

}  // namespace bw::daemon
