"""A small W3C WebDriver client: just what the window suite needs, over the standard library."""
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL = "\ue009"


class WebDriverError(Exception):
    pass


class StaleElement(WebDriverError):
    """An element went away (the page re-rendered) between being found and being used."""


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _url(self, tail=""):
        return f"/element/{self.id}{tail}"

    def click(self):
        self.session.call("POST", self._url("/click"), {})

    def text(self):
        # The rendered text (innerText). WebDriver's own Get Element Text counts the rows of the
        # page's virtual list as not displayed and answers "" for them.
        return self.session.script("return arguments[0].innerText.trim()", {ELEMENT: self.id})

    def attribute(self, name):
        return self.session.call("GET", self._url(f"/attribute/{name}"))

    def send_keys(self, text):
        self.session.call("POST", self._url("/value"), {"text": text})

    def find_all(self, css):
        found = self.session.call("POST", self._url("/elements"), {"using": "css selector", "value": css})
        return [Element(self.session, item[ELEMENT]) for item in found]


class Session:
    """One session against a WebKitWebDriver that starts the program itself."""

    def __init__(self, driver_url, capabilities, timeout=60):
        self.base = driver_url
        answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout)
        self.id = answer["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            kind = StaleElement if "stale element" in detail else WebDriverError
            raise kind(f"{method} {path}: {error.code} {detail}") from None

    def call(self, method, path, body=None):
        return self._request(method, f"/session/{self.id}{path}", body)

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=15)
        except (WebDriverError, OSError):
            pass

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT]) for item in found]

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def wait_for(self, css, timeout=10, visible_text=None):
        """The first element matching `css` (and holding `visible_text`), once there is one."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                for element in self.find_all(css):
                    if visible_text is None or visible_text in element.text():
                        return element
            except StaleElement:
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"no element {css!r}" + (f" with {visible_text!r}" if visible_text else ""))
            time.sleep(0.05)

    def wait_gone(self, css, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                if not self.find_all(css):
                    return
            except StaleElement:
                pass  # the page re-rendered while it was searched: look again
            if time.monotonic() > deadline:
                raise AssertionError(f"{css!r} is still there")
            time.sleep(0.05)

    def control_click(self, element):
        """Ctrl+click: a key source holds Control while a pointer source clicks the element."""
        origin = {ELEMENT: element.id}
        self.call("POST", "/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": CONTROL}, {"type": "pause", "duration": 0},
                {"type": "pause", "duration": 0}, {"type": "pause", "duration": 0},
                {"type": "keyUp", "value": CONTROL}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pause", "duration": 0},
                {"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pause", "duration": 0}]},
        ]})
        self.call("DELETE", "/actions")

    def press(self, key):
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
