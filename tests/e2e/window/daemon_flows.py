"""The real window while its daemon goes away and comes back, and a command that fails."""
import os
import signal
import time

from desktop import Desktop, run, wait_until


def daemon_killed_is_started_again(d: Desktop):
    s = d.start()
    d.copy("before the crash")
    d.wait_for_entries(1)
    s.wait_for(".list .item", visible_text="before the crash")
    old = d.daemon_pids()
    assert len(old) == 1, old
    os.kill(old[0], signal.SIGKILL)
    # The lease keeper notices, waits its pause and starts the installed daemon again.
    new = wait_until(lambda: [p for p in d.daemon_pids() if p not in old], 15, "a new daemon")
    assert len(new) == 1, new
    wait_until(lambda: os.path.exists(d.socket_path) and d.history() is not None, 10, "the socket")
    d.copy("after the restart")
    s.wait_for(".list .item", 15, visible_text="after the restart")
    texts = [r.text() for r in s.find_all(".list .item .content")]
    assert texts[:2] == ["after the restart", "before the crash"], texts
    assert any("re-establishing" in line for line in d.log_lines()), "the lost lease was not logged"


def failed_command_shows_a_notice_that_fades(d: Desktop):
    s = d.start()
    d.copy("short-lived")
    d.wait_for_entries(1)
    row = s.wait_for(".list .item", visible_text="short-lived")
    # The row's menu is open when another client removes the entry; pinning it then fails.
    row.find_all(".kebab")[0].click()
    pin = s.wait_for(".row-menu [role=menuitem]", visible_text="Pin")
    entry = d.history()[0]
    answer = d.daemon({"op": "clipboard_history", "cliphist": "remove", "id": entry["id"]})
    assert answer.get("cliphist") == "ok", answer
    pin.click()
    notice = s.wait_for(".notices .notice", 5)
    assert notice.text(), "an empty notice"
    d.expected_errors.append(notice.text()[:40])
    s.wait_gone(".notices .notice", 10)


if __name__ == "__main__":
    run([daemon_killed_is_started_again, failed_command_shows_a_notice_that_fades])
