"""The history view of the real window, driven through the page's own elements."""
import os
import subprocess

from desktop import Desktop, run, wait_until
from webdriver import WebDriverError

ESCAPE = "\ue00c"


def row_texts(session):
    """The rows' texts as drawn, top to bottom ("" for a row without text)."""
    return session.script("return [...document.querySelectorAll('.list .item')].map("
                          "r => (r.querySelector('.content') || {innerText: ''}).innerText.trim())")


def row_with(session, text):
    return session.wait_for(".list .item", 10, visible_text=text)


def wait_rows(session, texts, what):
    """The text rows, in order, become `texts` (rows without text count as empty)."""
    return wait_until(lambda: [t for t in row_texts(session) if t] == texts, 10,
                      f"{what}: rows {texts}, have {row_texts(session)}")


def rows_of_each_kind_filter_and_tabs(d: Desktop):
    picture = os.path.join(d.root, "dot.png")
    subprocess.run(["convert", "-size", "24x16", "xc:#2f7df6", picture], check=True)
    files = [os.path.join(d.root, name) for name in ("notes.txt", "plan.txt")]
    for name in files:
        with open(name, "w") as f:
            f.write("x" * 1500)
    s = d.start()
    d.copy("alpha one")
    d.wait_for_entries(1)
    d.copy("beta two")
    d.wait_for_entries(2)
    d.copy(open(picture, "rb").read(), "image/png")
    d.wait_for_entries(3)
    d.copy("".join(f"file://{name}\r\n" for name in files), "text/uri-list")
    d.wait_for_entries(4)

    wait_until(lambda: len(s.find_all(".list .item")) == 4, 10, "four rows")
    # Rows fade in: WebDriver reads the text of what is drawn, so the checks wait for it.
    metas = ["Files \u00b7 now", "Image \u00b7 now", "Text \u00b7 now", "Text \u00b7 now"]
    wait_until(lambda: s.script("return [...document.querySelectorAll('.list .item .meta')]"
                                ".map(m => m.innerText.trim())") == metas, 5,
               f"the meta lines {metas}")
    assert s.find_all(".fpill .nm")[0].text() == "notes.txt"
    assert s.find_all(".nfiles")[0].text() == "2 FILES"
    thumb = s.wait_for(".imgcard .thumb img")
    assert thumb.attribute("src").startswith("data:image/"), thumb.attribute("src")[:40]
    assert wait_until(lambda: s.script("return document.querySelector('.thumb img').naturalWidth") == 24,
                      5, "the thumbnail to decode")

    # The query goes to the daemon once typing pauses; the list then holds only its match.
    search = s.wait_for(".search input")
    search.send_keys("beta")
    wait_rows(s, ["beta two"], "query")
    s.script("const i = document.querySelector('.search input');"
             "i.select();")
    search.send_keys("\ue003" * 4)  # Backspace
    wait_until(lambda: len(s.find_all(".list .item")) == 4, 10, "the full list after the query is cleared")

    expected = {"Pinned": 0, "Text": 2, "Images": 1, "Files": 1, "All": 4}
    for label, count in expected.items():
        s.wait_for(".tabs .tab", visible_text=label).click()
        wait_until(lambda: len(s.find_all(".list .item")) == count
                   and label in s.wait_for(".tabs .tab.on").text(), 10, f"{count} rows under {label}")
        if label == "Pinned":
            assert "Nothing copied yet." in s.wait_for(".empty").text()


def click_select_menu_and_escape(d: Desktop):
    s = d.start()
    for i, text in enumerate(["first", "second", "third"]):
        d.copy(text)
        d.wait_for_entries(i + 1)
    wait_rows(s, ["third", "second", "first"], "three copies")

    # A click copies: the clipboard holds it, the row says so, and it moves to the top.
    row_with(s, "first").click()
    wait_until(lambda: d.paste() == "first", 5, "the clicked text on the clipboard")
    s.wait_for(".item .copied-pill", 3, visible_text="Copied")
    wait_rows(s, ["first", "third", "second"], "the copied row at the top")

    # Ctrl+click two rows, then "Copy all": their texts joined, in the order selected.
    s.control_click(row_with(s, "second"))
    s.control_click(row_with(s, "first"))
    assert s.wait_for(".actionbar .count").text() == "2 selected"
    s.wait_for(".actionbar button", visible_text="Copy all").click()
    pasted = wait_until(lambda: "second" in d.paste() and d.paste(), 5, "the joined texts")
    assert pasted.index("second") < pasted.index("first") and "third" not in pasted, pasted
    s.wait_gone(".actionbar")

    # The row menu pins (a Pinned section appears), unpins and removes.
    def menu(text, item):
        row_with(s, text).find_all(".kebab")[0].click()
        s.wait_for(".row-menu [role=menuitem]", visible_text=item).click()

    menu("third", "Pin")
    wait_until(lambda: [h.text().lower() for h in s.find_all(".set-section")] == ["pinned", "recent"], 5,
               "the Pinned and Recent headings")
    assert row_texts(s)[0] == "third", row_texts(s)
    assert [e["pinned"] for e in d.history() if e.get("text") == "third"] == [True]
    menu("third", "Unpin")
    s.wait_gone(".set-section")
    menu("second", "Remove")
    wait_until(lambda: "second" not in row_texts(s), 5, "the removed row to go")
    assert all(e.get("text") != "second" for e in d.history())

    # Escape first empties the selection, then closes the window; the program ends with 0.
    s.control_click(row_with(s, "third"))
    s.wait_for(".actionbar")
    s.press(ESCAPE)
    s.wait_gone(".actionbar")
    assert s.find_all(".lw-title"), "the first Escape closed the window"
    try:
        s.press(ESCAPE)
    except WebDriverError as error:  # the window may close before the driver answers
        assert "no such window" in str(error), error
    assert d.exit_status() == 0


if __name__ == "__main__":
    run([rows_of_each_kind_filter_and_tabs, click_select_menu_and_escape])
