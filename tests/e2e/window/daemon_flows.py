"""The real window while its daemon goes away and comes back, and a command that fails."""
import os
import signal

from desktop import Desktop, run, wait_until


def daemon_killed_is_started_again(d: Desktop):
    # The window's change stream breaks with the daemon; that is the one error expected.
    d.expected_errors.append("clipboard stream ended: daemon closed during stream")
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
    wait_until(d.serving, 10, "the new daemon to serve")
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
    # The daemon goes away and cannot be started again (its executable is gone): copying the
    # row then fails once the connect time is up, and the page says so.
    # What the program logs meanwhile: the broken stream, each failed start and reconnect, and
    # the page's failed command.
    d.expected_errors += ["clipboard stream ended: daemon closed during stream",
                          "lease: spawning daemon failed: No such file or directory",
                          "daemon connect failed for clipboard: Connection refused",
                          "unhandled rejection: daemon unavailable: Connection refused"]
    running = d.daemon_pids()
    os.rename(d.installed_daemon, d.installed_daemon + ".away")
    for pid in running:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not os.path.exists(f"/proc/{running[0]}/exe"), 5, "the daemon to die")
    row.click()
    notice = s.wait_for(".notices .notice", 15)
    text = notice.text()
    assert text.startswith("daemon unavailable: "), text
    s.wait_gone(".notices .notice", 10)
    os.rename(d.installed_daemon + ".away", d.installed_daemon)


if __name__ == "__main__":
    run([daemon_killed_is_started_again, failed_command_shows_a_notice_that_fades])
