"""The desktop around the real Clipboard window: a private storage root and home, the daemon
installed under R/daemon as the installer puts it, WebKitWebDriver starting the program with the
automation switch on, and the user's other programs (xclip, xdotool)."""
import glob
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

from webdriver import Session, StaleElement

CLIPBOARD = os.environ["BW_E2E_CLIPBOARD"]
DAEMON = os.environ["BW_E2E_DAEMON"]


def wait_until(done, timeout=10.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = done()
        except StaleElement:
            # The page redraws while it is polled: a row read a moment ago may be gone.
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="bw-window-")
        self.data = os.path.join(self.root, "data")
        home = os.path.join(self.root, "home")
        self.xdg = {name: os.path.join(home, tail) for name, tail in {
            "XDG_DATA_HOME": ".local/share", "XDG_CONFIG_HOME": ".config",
            "XDG_CACHE_HOME": ".cache", "XDG_STATE_HOME": ".local/state"}.items()}
        for folder in [self.data, *self.xdg.values()]:
            os.makedirs(folder, mode=0o700)
        self.installed_daemon = os.path.join(self.data, "daemon", "brindlewharfd")
        os.makedirs(os.path.dirname(self.installed_daemon))
        shutil.copy2(DAEMON, self.installed_daemon)
        self.expected_errors = []
        self.env = dict(os.environ, BW_DATA_ROOT=self.data, HOME=home, BW_AUTOMATION="1", **self.xdg)
        # The program as WebKitWebDriver starts it, with its exit status and output kept.
        self.status_file = os.path.join(self.root, "clipboard.status")
        self.pid_file = os.path.join(self.root, "clipboard.pid")
        self.output = os.path.join(self.root, "clipboard.txt")
        self.wrapper = os.path.join(self.root, "clipboard.sh")
        with open(self.wrapper, "w") as f:
            f.write(f"""#!/bin/sh
echo $$ > '{self.pid_file}'
'{CLIPBOARD}' "$@" >>'{self.output}' 2>&1
echo $? > '{self.status_file}'
""")
        os.chmod(self.wrapper, stat.S_IRWXU)
        self.driver = None
        self.session = None

    # -- the program -------------------------------------------------------------------------

    def start(self):
        port = free_port()
        self.driver_log = open(os.path.join(self.root, "driver.txt"), "w")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                       stdout=self.driver_log, stderr=subprocess.STDOUT)
        url = f"http://127.0.0.1:{port}"
        wait_until(lambda: self._driver_ready(url), 20, "WebKitWebDriver")
        self.session = Session(url, {"webkitgtk:browserOptions": {"binary": self.wrapper, "args": []}})
        # The page is shown once its root exists; the history view's title marks that.
        self.session.wait_for(".lw-title", 20)
        return self.session

    @staticmethod
    def _driver_ready(url):
        try:
            with urllib.request.urlopen(url + "/status", timeout=2) as r:
                return json.loads(r.read())["value"]["ready"]
        except OSError:
            return False

    def exit_status(self, timeout=10):
        wait_until(lambda: os.path.exists(self.status_file) and open(self.status_file).read().strip(),
                   timeout, "the program to end")
        return int(open(self.status_file).read())

    def program_pids(self):
        return self._pids_of(CLIPBOARD)

    # -- the daemon --------------------------------------------------------------------------

    @property
    def socket_path(self):
        return os.path.join(self.data, "brindlewharfd.sock")

    def _pids_of(self, exe):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == exe:
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def daemon_pids(self):
        return self._pids_of(self.installed_daemon)

    def daemon(self, request):
        """One request line on a fresh connection and the daemon's one answer line, decoded."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.socket_path)
            s.sendall((json.dumps(request) + "\n").encode())
            received = b""
            while b"\n" not in received:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        return json.loads(received.split(b"\n")[0])

    def serving(self):
        """The daemon answers on its socket."""
        try:
            return self.daemon({"op": "ping"}).get("ok") == "pong"
        except OSError:
            return False

    def history(self, filter="all", query=""):
        answer = self.daemon({"op": "clipboard_history", "cliphist": "list", "filter": filter,
                              "query": query, "limit": None})
        return answer.get("entries", [])

    def wait_for_entries(self, count, timeout=10):
        return wait_until(lambda: len(self.history()) >= count and self.history(), timeout,
                          f"{count} entries in the daemon")

    # -- the other programs of the desktop ---------------------------------------------------

    def copy(self, data, target=None):
        """Puts `data` on CLIPBOARD as a user's program does (xclip stays to serve it)."""
        command = ["xclip", "-selection", "clipboard", "-i"]
        if target:
            command += ["-t", target]
        subprocess.run(command, input=data if isinstance(data, bytes) else data.encode(), check=True)

    @staticmethod
    def paste():
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                              timeout=5).stdout.decode(errors="replace")

    @staticmethod
    def window_id():
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Clipboard$"],
                             capture_output=True, text=True).stdout.split()
        return ids[0] if ids else ""

    @staticmethod
    def keys(*combos):
        """Key presses through the X server, as a keyboard makes them."""
        subprocess.run(["xdotool", "key", "--delay", "60", *combos], check=True)

    # -- the log -----------------------------------------------------------------------------

    def log_lines(self):
        lines = []
        for name in sorted(glob.glob(os.path.join(self.data, "logs", "*"))):
            with open(name, errors="replace") as f:
                lines += f.read().splitlines()
        return lines

    def unexpected_errors(self):
        return [line for line in self.log_lines()
                if ("[ERROR]" in line or "PANIC" in line)
                and not any(allowed in line for allowed in self.expected_errors)]

    # -- the end -----------------------------------------------------------------------------

    def close(self):
        if self.session:
            self.session.close()
        for pid in self.program_pids():
            os.kill(pid, signal.SIGKILL)
        if self.driver:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        # The daemon outlives the program by design; the test's own one ends with a clean stop.
        for pid in self.daemon_pids():
            os.kill(pid, signal.SIGTERM)
        try:
            wait_until(lambda: not self.daemon_pids(), 10, "the daemon to stop")
        finally:
            for pid in self.daemon_pids():
                os.kill(pid, signal.SIGKILL)

    def dump(self):
        for name in ["clipboard.txt", "driver.txt"]:
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                print(f"--- {name}", open(path, errors="replace").read()[-6000:], sep="\n")
        print("--- log", *self.log_lines()[-80:], sep="\n")


def run(flows):
    """Runs each flow on a fresh desktop; prints a line per flow and exits non-zero on a failure."""
    only = sys.argv[1:]
    failed = 0
    for flow in flows:
        if only and flow.__name__ not in only:
            continue
        desktop = Desktop()
        started = time.monotonic()
        ok = False
        try:
            flow(desktop)
            errors = desktop.unexpected_errors()
            assert not errors, "unexpected errors in the log:\n" + "\n".join(errors)
            ok = True
        except Exception:
            traceback.print_exc()
        finally:
            try:
                desktop.close()
            except Exception:
                traceback.print_exc()
                ok = False
        print(f"{'ok  ' if ok else 'FAIL'} {flow.__name__} ({time.monotonic() - started:.1f}s)", flush=True)
        if not ok:
            failed += 1
            desktop.dump()
        shutil.rmtree(desktop.root, ignore_errors=True)
    sys.exit(1 if failed else 0)
