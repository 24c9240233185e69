"""The figures of bench_wayland_clipboard.sh; runs inside its sway session."""
import os
import select
import statistics
import subprocess
import sys
import time

bwclip = sys.argv[1]


def report(what, values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
    print(f"{what:<48} n={len(values):<4} median {statistics.median(values):7.2f} ms"
          f"  p90 {p90:7.2f} ms  max {values[-1]:7.2f} ms")


watch = subprocess.Popen([bwclip, "watch"], stdout=subprocess.PIPE, bufsize=0)
time.sleep(0.3)


def drain():
    while select.select([watch.stdout], [], [], 0.05)[0]:
        os.read(watch.stdout.fileno(), 65536)


def await_line(timeout=2.0):
    if select.select([watch.stdout], [], [], timeout)[0]:
        os.read(watch.stdout.fileno(), 65536)
        return True
    return False


capture = []
for i in range(40):
    drain()
    start = time.perf_counter()
    subprocess.run(["wl-copy", f"capture sample {i} {time.time()}"], check=True)
    if await_line():
        capture.append((time.perf_counter() - start) * 1000)
    time.sleep(0.02)
report("wl-copy started -> change line (capture)", capture)

before = subprocess.run([bwclip, "list"], capture_output=True, text=True).stdout.count("\n")
copies = []
for i in range(200):
    copies.append(subprocess.Popen(["wl-copy", f"quick copy {i} {time.time()}"]))
    time.sleep(0.005 + 0.005 * (i % 2))
for c in copies:
    c.wait()
time.sleep(1.0)
listed = subprocess.run([bwclip, "list", "--query", "quick copy"], capture_output=True,
                        text=True).stdout.count("\n")
print(f"200 wl-copy started 5 to 10 ms apart: {listed} captured")

entries = subprocess.run([bwclip, "list"], capture_output=True, text=True).stdout.splitlines()
ids = [line.split("\t")[0] for line in entries[5:25]]
copy_back, paste_alone = [], []
for entry in ids:
    start = time.perf_counter()
    subprocess.run([bwclip, "copy", entry], check=True, capture_output=True)
    subprocess.run(["wl-paste", "--no-newline"], check=True, capture_output=True)
    copy_back.append((time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    subprocess.run(["wl-paste", "--no-newline"], check=True, capture_output=True)
    paste_alone.append((time.perf_counter() - start) * 1000)
report("bwclip copy started -> wl-paste printed it", copy_back)
report("wl-paste alone", paste_alone)
watch.kill()
