// The size of the history, for the daemon's status.
#include "store_state.hpp"

namespace bw::daemon {

Result<std::int64_t> Store::count() {
  const auto lock = state_->serve();
  // Asked once per status request: prepared on the spot rather than kept.
  auto st = sql::Stmt::prepare(state_->db.get(), "SELECT count(*) FROM entries");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row ? st->int64(0) : 0;
}

}  // namespace bw::daemon
