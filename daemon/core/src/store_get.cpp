// One entry with its whole text, by id or the newest.
#include "store_rows.hpp"
#include "store_state.hpp"
#include "text_files.hpp"

namespace bw::daemon {
namespace {

// The entry on the statement's first row (bound to `id` when one is given).
Result<std::optional<StoredEntry>> read_one(StoreState& state, sql::Stmt& st,
                                            std::optional<std::int64_t> id) {
  std::optional<StoredEntry> out;
  std::optional<std::int64_t> file_bytes;
  {
    const auto lock = state.serve();
    if (id) st.bind(1, *id);
    auto row = st.step();
    if (!row) {
      st.reset();
      return fail(row.error());
    }
    if (*row) {
      out = read_entry(st, state.config.images_dir);
      file_bytes = st.opt_int64(kTextFileColumn);
    }
    st.reset();
  }
  if (!out || !file_bytes) return out;
  // A text file is read outside the lock, so lists and searches go on meanwhile. Ids are never
  // handed out twice: the file is this entry's, or gone with it.
  auto text = read_text_file(text_file(state.config, out->id), *file_bytes);
  if (!text) {
    std::lock_guard lock(state.mutex);
    auto& image_of = state.statements.image_of;
    auto still = image_of.bind(1, out->id).step();
    image_of.reset();
    if (still && !*still) return std::nullopt;  // removed meanwhile
    return fail(text.error());
  }
  out->text = std::move(*text);
  return out;
}

}  // namespace

Result<std::optional<StoredEntry>> Store::get(std::int64_t id) {
  return read_one(*state_, state_->statements.get_one, id);
}

Result<std::optional<StoredEntry>> Store::newest() {
  return read_one(*state_, state_->statements.newest_one, std::nullopt);
}

}  // namespace bw::daemon
