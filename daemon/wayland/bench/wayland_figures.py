"""The figures of bench_wayland_clipboard.sh; runs inside its sway session.

The daemon's own share is measured between persistent programs: wayland_bench_client copies and
reads copies on one Wayland connection, and the daemon is spoken to on open socket connections.
The rows with wl-copy and wl-paste are what a user's script sees, program start included."""
import json
import os
import select
import socket
import statistics
import subprocess
import sys
import time

bwclip, client_path, socket_path = sys.argv[1:4]
CAPTURE_GOAL_MS, COPY_BACK_GOAL_MS = 10.0, 30.0


def report(what, values, goal=None):
    values = sorted(values)
    if not values:
        print(f"{what:<62} n=0")
        return
    p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
    median = statistics.median(values)
    verdict = ""
    if goal is not None:
        verdict = f"  goal < {goal:g} ms: {'met' if median < goal else 'NOT met'}"
    print(f"{what:<62} n={len(values):<4} median {median:7.2f} ms  p90 {p90:7.2f} ms"
          f"  max {values[-1]:7.2f} ms{verdict}")


class Lines:
    """A line reader over a file descriptor, with a time-out."""

    def __init__(self, fd):
        self.fd, self.buffer = fd, b""

    def read(self, timeout=2.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def drain(self, quiet=0.05):
        while self.read(quiet) is not None:
            pass


def daemon_connection():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(socket_path)
    return s, Lines(s.fileno())


def history_request(conn, lines, op, **extra):
    conn.sendall((json.dumps({"op": "clipboard_history", "cliphist": op, **extra}) + "\n").encode())
    return lines.read(5.0)


def listed(query):
    out = subprocess.run([bwclip, "list", "--query", query], capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


events, event_lines = daemon_connection()
events.sendall(b'{"op":"subscribe","stream":"clipboard"}\n{"op":"ping"}\n')
assert "pong" in event_lines.read(5.0)

client = subprocess.Popen([client_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
client_lines = Lines(client.stdout.fileno())
assert client_lines.read(5.0) == "ready"


def client_set(text):
    client.stdin.write(f"set {text}\n".encode())


def await_captured(timeout=2.0):
    deadline = time.monotonic() + timeout
    while (line := event_lines.read(max(0.0, deadline - time.monotonic()))) is not None:
        if '"captured"' in line:
            return time.monotonic_ns()
    return None


print("The daemon's own share (persistent programs on both sides):")
capture = []
for i in range(60):
    event_lines.drain(0.01)
    client_set(f"daemon capture {i:03d} {time.time()}")
    arrived = await_captured()
    set_line = client_lines.read(2.0)
    if arrived is not None and set_line and set_line.startswith("set "):
        capture.append((arrived - int(set_line.split()[1])) / 1e6)
    time.sleep(0.02)
# The first ten warm the store and the connections up.
report("capture: selection set -> change frame", capture[10:], CAPTURE_GOAL_MS)

samples = {row[2]: row[0] for row in listed("daemon capture")}
conn, conn_lines = daemon_connection()
copy_back = []
for text, entry in list(samples.items())[5:45]:
    client_lines.drain(0.01)
    start = time.monotonic_ns()
    answer = history_request(conn, conn_lines, "copy", id=int(entry))
    assert answer and '"ok"' in answer, answer
    deadline = time.monotonic() + 2.0
    while (line := client_lines.read(max(0.0, deadline - time.monotonic()))) is not None:
        _, at, seen = (line.split(" ", 2) + [""])[:3]
        if seen == text:
            copy_back.append((int(at) - start) / 1e6)
            break
    time.sleep(0.02)
conn.close()
report("copy back: copy request sent -> selection read", copy_back, COPY_BACK_GOAL_MS)

client_lines.drain(0.05)
for i in range(200):
    client_set(f"client quick {i:03d} {time.time()}")
    time.sleep(0.005 + 0.005 * (i % 2))
time.sleep(1.0)
set_at = []
while (line := client_lines.read(0.05)) is not None:
    if line.startswith("set "):
        set_at.append(int(line.split()[1]))
captured = {int(row[2].split()[2]) for row in listed("client quick")}
lost = [i for i in range(200) if i not in captured]
# A copy replaced within a millisecond is gone before any program could ask for it; on a busy
# machine the client falls behind its pace and then makes the copies it owes back to back.
replaced_at_once = sum(1 for i in lost if i + 1 < len(set_at) and set_at[i + 1] - set_at[i] < 1e6)
print(f"200 copies of one program 5 to 10 ms apart: {len(captured)} captured; of the"
      f" {len(lost)} missed, {replaced_at_once} were replaced by the next within 1 ms")

print("\nWhat a script sees (program start included):")
capture = []
for i in range(40):
    event_lines.drain(0.01)
    start = time.monotonic_ns()
    subprocess.run(["wl-copy", f"capture sample {i} {time.time()}"], check=True)
    arrived = await_captured()
    if arrived is not None:
        capture.append((arrived - start) / 1e6)
    time.sleep(0.02)
report("wl-copy started -> change frame (with its start)", capture)

# The bench client watches too: what it read of each quick copy tells whether a copy could still
# be read when its turn came, whoever asked.
client_lines.drain(0.05)
copies = []
for i in range(200):
    copies.append(subprocess.Popen(["wl-copy", f"quick copy {i} {time.time()}"]))
    time.sleep(0.005 + 0.005 * (i % 2))
for c in copies:
    c.wait()
time.sleep(1.0)
seen_by_client = empty_for_client = 0
while (line := client_lines.read(0.05)) is not None:
    text = (line.split(" ", 2) + [""])[2]
    seen_by_client += text.startswith("quick copy")
    empty_for_client += text == ""
print(f"200 wl-copy started 5 to 10 ms apart: {len(listed('quick copy'))} captured by the daemon;"
      f" another watcher read {seen_by_client}, and found {empty_for_client} already replaced")

entries = [row[0] for row in listed("capture sample")][5:25]
copy_back, paste_alone = [], []
for entry in entries:
    start = time.perf_counter()
    subprocess.run([bwclip, "copy", entry], check=True, capture_output=True)
    subprocess.run(["wl-paste", "--no-newline"], check=True, capture_output=True)
    copy_back.append((time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    subprocess.run(["wl-paste", "--no-newline"], check=True, capture_output=True)
    paste_alone.append((time.perf_counter() - start) * 1000)
report("bwclip copy started -> wl-paste printed it (both starts)", copy_back)
report("wl-paste alone (its start)", paste_alone)
client.stdin.close()
client.wait()
