"""The history list of the real window at rest: once its rows are drawn and measured, the page's web
process does nothing until something changes."""
import os
import time

from desktop import Desktop, run, wait_until


def descendants(root):
    """Pids of every process below `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name in parentheses may hold spaces: the parent follows its closing one.
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(d: Desktop):
    pids = []
    for program in d.program_pids():
        for pid in descendants(program):
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                    pids.append(pid)
            except OSError:
                pass
    return pids


def runnable_ns(pid):
    """Time the process's main thread (the page's scripts and layout) has spent running or waiting
    to run. A busy thread gains it at the wall clock's rate even on a loaded machine; an idle one
    barely gains any."""
    with open(f"/proc/{pid}/schedstat") as f:
        on_cpu, waiting, _ = f.read().split()
    return int(on_cpu) + int(waiting)


def busy_share(pids, seconds=2.0):
    """The largest share of `seconds` that one of `pids`' main threads wanted the processor."""
    before = {pid: runnable_ns(pid) for pid in pids}
    started = time.monotonic()
    time.sleep(seconds)
    after = {pid: runnable_ns(pid) for pid in pids}
    elapsed = time.monotonic() - started
    return max((after[pid] - before[pid]) / 1e9 / elapsed for pid in pids)


def row_heights(s):
    return s.script("return Object.fromEntries([...document.querySelectorAll('.list .item')].map("
                    "r => [r.querySelector('.content').innerText.trim(), r.getBoundingClientRect().height]))")


def text_rows_of_two_heights_come_to_rest(d: Desktop):
    s = d.start()
    texts = ["first", "second", "third"]
    for i, text in enumerate(texts):
        d.copy(text)
        d.wait_for_entries(i + 1)
    wait_until(lambda: set(row_heights(s)) == set(texts), 10, "three text rows")
    # One text row grows taller than the others, as a preview in a taller fallback font would make
    # it. The page's lines have fixed heights, so with this machine's fonts every text row measures
    # the same: a style rule stands in for the font. The list measures it at its next change.
    second = next(e["id"] for e in d.history() if e.get("text") == "second")
    s.script("const rule = document.createElement('style');"
             f"rule.textContent = '.item[data-id=\"{second}\"] .content {{ line-height: 40px }}';"
             "document.head.append(rule);")
    d.copy("fourth")
    d.wait_for_entries(4)

    pages = wait_until(lambda: web_processes(d), 5, "the page's web process")
    time.sleep(1.0)  # the new row arrives and is measured
    share = busy_share(pages)
    # The page wakes now and then (a caret, a timer); a list that draws again and again wants the
    # processor all the time.
    assert share < 0.5, f"the page's main thread wanted the processor {share:.0%} of the time at rest"
    heights = row_heights(s)
    assert set(heights) == {"first", "second", "third", "fourth"}, heights
    assert heights["second"] > heights["first"] + 0.5 and heights["first"] == heights["third"], heights


if __name__ == "__main__":
    run([text_rows_of_two_heights_come_to_rest])
