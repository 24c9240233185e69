"""The settings view of the real window: the shortcut recorded with real X key presses, and
clearing the history."""
import json
import os
import subprocess
import time

from desktop import Desktop, run, wait_until


def stored_shortcut(d: Desktop):
    try:
        with open(os.path.join(d.data, "Clipboard", "settings.json")) as f:
            return json.load(f).get("shortcut")
    except (OSError, ValueError):
        return None


def open_settings(s):
    if s.find_all(".settings-body"):
        return
    s.wait_for("button[aria-label=Settings]").click()
    s.wait_for(".settings-body")


def record(d: Desktop, s, xdotool_combo, accelerator):
    """Clicks the recorder and presses the combination on the X keyboard, at the window."""
    s.wait_for(".recorder").click()
    s.wait_for(".recorder.capturing")
    subprocess.run(["xdotool", "windowfocus", "--sync", d.window_id()], check=True, timeout=5)
    d.keys(xdotool_combo)
    wait_until(lambda: stored_shortcut(d) == accelerator, 5,
               f"{accelerator} in settings.json, have {stored_shortcut(d)}")
    s.wait_gone(".recorder.capturing")


def summons(d: Desktop, s, xdotool_combo, within):
    """Whether the combination brings the history view back from the settings view within
    `within` seconds."""
    open_settings(s)
    d.keys(xdotool_combo)
    try:
        s.wait_gone(".settings-body", within)
        return True
    except AssertionError:
        return False


def check_shortcut(d: Desktop, s, combo, accelerator, old_combo):
    open_settings(s)
    record(d, s, combo, accelerator)
    # A summon is given ample time on a busy machine. That the old combination does nothing can
    # only be watched for a while: 2 s, well past what a summon takes on an idle one.
    assert summons(d, s, combo, 10), f"{combo} does not summon the window"
    assert not summons(d, s, old_combo, 2), f"the old {old_combo} still summons the window"
    s.wait_for("button[aria-label=Back]").click()
    s.wait_for(".lw-title")


def recorded_shortcut_summons(d: Desktop):
    s = d.start()
    wait_until(lambda: d.window_id(), 10, "the mapped window")
    check_shortcut(d, s, "ctrl+alt+k", "Control+Alt+K", "ctrl+shift+v")


def recorded_super_shortcut_summons(d: Desktop):
    # WebKitGTK reports Super as a key of its own, not as metaKey; the recorder must keep it,
    # first of the modifiers.
    s = d.start()
    wait_until(lambda: d.window_id(), 10, "the mapped window")
    check_shortcut(d, s, "super+alt+1", "Super+Alt+1", "ctrl+shift+v")


def clear_asks_first_and_keeps_pinned(d: Desktop):
    s = d.start()
    for i, text in enumerate(["keep me", "drop me"]):
        d.copy(text)
        d.wait_for_entries(i + 1)
    s.wait_for(".list .item", visible_text="keep me").find_all(".kebab")[0].click()
    s.wait_for(".row-menu [role=menuitem]", visible_text="Pin").click()
    wait_until(lambda: any(e["pinned"] for e in d.history()), 5, "the pin")

    open_settings(s)
    s.wait_for(".set-row button", visible_text="Clear").click()
    dialog = s.wait_for(".modal-card[role=dialog]")
    assert "Pinned items are kept" in dialog.text()
    time.sleep(0.3)
    assert len(d.history()) == 2, "the history was cleared before the user confirmed"
    s.wait_for(".modal-card button", visible_text="Cancel").click()
    s.wait_gone(".modal-card")
    assert len(d.history()) == 2

    s.wait_for(".set-row button", visible_text="Clear").click()
    s.wait_for(".modal-card .btn-danger").click()
    wait_until(lambda: [e.get("text") for e in d.history()] == ["keep me"], 5, "only the pinned entry")
    s.wait_for("button[aria-label=Back]").click()
    wait_until(lambda: [r.text() for r in s.find_all(".list .item .content")] == ["keep me"], 10,
               "the list to show the pinned entry alone")


if __name__ == "__main__":
    run([clear_asks_first_and_keeps_pinned, recorded_shortcut_summons, recorded_super_shortcut_summons])
