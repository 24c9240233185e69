// A copy coming in: a new entry with its files, or the same content moved to the top, and the
// oldest unpinned entries pruned to the history's size, all in one transaction.
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "content_hash.hpp"
#include "image_files.hpp"
#include "schema.hpp"
#include "store_rows.hpp"
#include "store_state.hpp"
#include "text_files.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;
namespace {

// The first `chars` characters of a UTF-8 text when it is longer, else nothing.
std::optional<std::string> text_preview(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size(); ++n) {
    if (n == chars) return std::string(text.substr(0, at));
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::nullopt;
}

// The first files of a list longer than a list answer shows, else nothing.
std::optional<std::string> files_preview(const std::vector<FileItem>& files) {
  if (files.size() <= kPreviewFiles) return std::nullopt;
  return files_json(std::vector<FileItem>(files.begin(), files.begin() + kPreviewFiles));
}

std::string joined_paths(const std::vector<FileItem>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += '\n';
    out += f.path;
  }
  return out;
}

// What a copy is known by before the store is locked: its content hash and the columns made from
// it. Lists and searches go on while a huge copy is hashed.
struct CaptureFacts {
  std::string hash;
  std::optional<std::string> files, paths, preview, first_files;
  std::optional<std::int64_t> file_count;
  std::optional<PictureSize> size;
  bool in_file = false;  // a text kept in a file of its own
};

Result<CaptureFacts> facts_of(const NewEntry& entry, std::size_t text_file_bytes) {
  CaptureFacts out;
  switch (entry.kind) {
    case EntryKind::Text:
      out.hash = tagged('t', hash_text(entry.text));
      out.preview = text_preview(entry.text, kPreviewChars);
      out.in_file = entry.text.size() > text_file_bytes;
      break;
    case EntryKind::Image:
      out.size = png_size(entry.png);
      if (!out.size) return fail("the copied picture is not a PNG");
      out.hash = tagged('i', hash_bytes(entry.png));
      break;
    case EntryKind::Files: {
      std::vector<std::string> list;
      for (const auto& f : entry.files) list.push_back(f.path);
      out.hash = tagged('f', hash_paths(list));
      out.files = files_json(entry.files);
      out.paths = joined_paths(entry.files);
      out.first_files = files_preview(entry.files);
      out.file_count = static_cast<std::int64_t>(entry.files.size());
      break;
    }
  }
  return out;
}

// Files written for a change that has not committed; removed unless it does.
struct Uncommitted {
  std::vector<fs::path> files;
  bool committed = false;
  Uncommitted() = default;
  Uncommitted(const Uncommitted&) = delete;
  Uncommitted& operator=(const Uncommitted&) = delete;
  ~Uncommitted() {
    if (committed) return;
    std::error_code ec;
    for (const auto& f : files) fs::remove(f, ec);
  }
};

// The stored entry of the same kind and content, if there is one.
Result<std::optional<std::int64_t>> find_same(StoreState& state, EntryKind kind,
                                              const std::string& hash) {
  auto& st = state.statements.find_by_hash;
  auto found = st.bind(1, protocol::kind_name(kind)).bind(2, hash).step();
  if (!found) return fail(found.error());
  const std::optional<std::int64_t> out = *found ? std::optional(st.int64(0)) : std::nullopt;
  st.reset();
  return out;
}

// The same content again: its entry becomes the newest, and a files entry takes the file facts
// just read.
Result<AddOutcome> move_to_top(StoreState& state, std::int64_t id, std::int64_t seq,
                               const NewEntry& entry, const CaptureFacts& facts, std::int64_t now) {
  auto& bump = state.statements.bump;
  bump.bind(1, id).bind(2, seq).bind(3, kPinnedOrderBase).bind(4, now);
  bump.bind(5, entry.source_app).bind(6, facts.files).bind(7, facts.first_files);
  bump.bind(8, entry.primary ? 1 : 0);
  if (auto s = bump.run(); !s) return fail(s.error());
  AddOutcome out;
  out.id = id;
  out.existed = true;
  return out;
}

Result<std::int64_t> insert_row(StoreState& state, const NewEntry& entry, const CaptureFacts& facts,
                                std::int64_t seq, std::int64_t now) {
  auto& insert = state.statements.insert;
  insert.bind(1, protocol::kind_name(entry.kind));
  // The text is bound where it lies: a 100 MB copy is not copied once more on its way in.
  if (entry.kind == EntryKind::Text && !facts.in_file) {
    insert.bind_static(2, entry.text);
  } else {
    insert.bind_null(2);
  }
  if (facts.size) insert.bind(3, facts.size->width).bind(4, facts.size->height);
  if (facts.file_count) insert.bind(13, *facts.file_count);
  insert.bind(5, facts.files).bind(6, entry.source_app).bind(7, now).bind(8, seq);
  insert.bind(9, facts.paths).bind(10, facts.hash).bind(11, facts.preview);
  insert.bind(14, entry.primary ? 1 : 0);
  if (auto s = insert.bind(12, facts.first_files).run(); !s) return fail(s.error());
  return sqlite3_last_insert_rowid(state.db.get());
}

// Written and synced before the row commits: an announced copy is on disk, and a file whose
// row never committed is swept at the next start.
Status keep_text_file(StoreState& state, std::int64_t id, std::string_view text,
                      Uncommitted& written) {
  const fs::path file = text_file(state.config, id);
  written.files.push_back(file);
  if (auto s = write_text_file(file, text); !s) return s;
  return state.statements.add_text_file.bind(1, id)
      .bind(2, static_cast<std::int64_t>(text.size()))
      .run();
}

Result<fs::path> keep_picture(StoreState& state, std::int64_t id, std::span<const std::uint8_t> png,
                              Uncommitted& written) {
  const fs::path picture = picture_file(state.config, id);
  written.files.push_back(picture);
  if (auto s = write_file_atomic(picture, png); !s) return fail(s.error());
  if (auto s = state.statements.set_image.bind(1, id).bind(2, picture.filename().string()).run();
      !s) {
    return fail(s.error());
  }
  return picture;
}

// A new entry: its row, then the files it names and its place in the indexing queue.
Result<AddOutcome> add_new(StoreState& state, const NewEntry& entry, const CaptureFacts& facts,
                           std::int64_t seq, std::int64_t now, Uncommitted& written) {
  auto id = insert_row(state, entry, facts, seq, now);
  if (!id) return fail(id.error());
  AddOutcome out;
  out.id = *id;
  if (facts.in_file) {
    if (auto s = keep_text_file(state, out.id, entry.text, written); !s) return fail(s.error());
  }
  if (facts.preview) {
    // Its first characters are searchable now; the rest follows on the worker.
    if (auto s = state.text_index.enqueue(out.id, entry.text.size(), facts.preview->size()); !s) {
      return fail(s.error());
    }
    out.indexing = true;
    state.any_long_text = true;
  }
  if (entry.kind == EntryKind::Image) {
    auto picture = keep_picture(state, out.id, entry.png, written);
    if (!picture) return fail(picture.error());
    out.new_picture = std::move(*picture);
  }
  return out;
}

struct Pruned {
  std::int64_t unpinned = 0;  // unpinned entries once the change commits
  RemovedContent removed;
};

// Keeps at most history_limit unpinned entries: selections (primary) go first, then copies,
// oldest first. The entry just captured (`kept`) stays: a full history of copies would otherwise
// drop every selection as it comes. The count is known from the last capture
// (`added` says whether this one brought a new entry) or counted afresh.
Result<Pruned> prune_to_limit(StoreState& state, bool added, std::int64_t kept) {
  auto& statements = state.statements;
  if (!state.unpinned) {
    auto counted = statements.count_unpinned.bind(1, kPinnedOrderBase).step();
    if (!counted) return fail(counted.error());
    state.unpinned = statements.count_unpinned.int64(0);
    statements.count_unpinned.reset();
  } else if (added) {
    ++*state.unpinned;
  }
  // From here on any failure leaves the count unknown.
  const std::int64_t counted = *std::exchange(state.unpinned, std::nullopt);
  const auto unpinned = static_cast<std::size_t>(counted);
  const std::size_t limit = state.config.history_limit;
  Pruned out;
  out.unpinned = unpinned > limit ? static_cast<std::int64_t>(limit) : counted;
  if (unpinned <= limit) return out;
  std::vector<std::int64_t> ids;
  statements.oldest_unpinned.bind(1, kPinnedOrderBase)
      .bind(2, static_cast<std::int64_t>(unpinned - limit))
      .bind(3, kept);
  if (auto s = statements.oldest_unpinned.each_row([&](const sql::Stmt& row) {
        ids.push_back(row.int64(0));
        if (auto name = row.opt_text(1)) out.removed.pictures.push_back(*name);
        if (row.int64(2) != 0) out.removed.texts.push_back(ids.back());
      });
      !s) {
    return fail(s.error());
  }
  for (auto id : ids) {
    if (auto s = statements.delete_one.bind(1, id).run(); !s) return fail(s.error());
  }
  out.removed.rows = ids.size();
  return out;
}

}  // namespace

Result<AddOutcome> Store::add(const NewEntry& entry, std::int64_t now) {
  const auto facts = facts_of(entry, config_.text_file_bytes);
  if (!facts) return fail(facts.error());

  auto& state = *state_;
  const auto lock = state.serve();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  const auto existing = find_same(state, entry.kind, facts->hash);
  if (!existing) return fail(existing.error());
  const std::int64_t seq = state.take_seq();
  Uncommitted written;
  auto out = *existing ? move_to_top(state, **existing, seq, entry, *facts, now)
                       : add_new(state, entry, *facts, seq, now, written);
  if (!out) return out;
  if (auto s = state.statements.save_seq.bind(1, state.next_seq).run(); !s) {
    return fail(s.error());
  }
  auto pruned = prune_to_limit(state, !*existing, out->id);
  if (!pruned) return fail(pruned.error());
  if (auto s = tx.commit(); !s) return fail(s.error());
  written.committed = true;
  state.unpinned = pruned->unpinned;
  out->pruned = pruned->removed.rows > 0;
  release(state, pruned->removed);
  if (out->indexing && state.worker) state.worker->wake();
  return out;
}

}  // namespace bw::daemon
