"""view_run: the page of a real run on a generated city, loaded from its file in a headless
chromium whose WebGL renders in software: no console message, the status element's counts, and
the colours of a top-down screenshot where the transmitter, a lit street and a street without
signal are; polygons turned the wrong way or never hit shown in their warning colours; the data
the page carries; and the refusals."""

import base64
import html.parser
import json
import math
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import support
from support import FolderTest, run_launcher, run_tool

from launcher_tools import geometry, receivers, results, scenefiles
from launcher_tools.errors import ToolError

GENERATE_SCENE = os.path.join(support.LAUNCHER_DIR, "generate_scene")
BROWSER_NAMES = ("chromium", "chromium-browser")
WINDOW = (1000, 700)
TRANSMITTER_RED = (255, 0, 0)
BACK_FACE = (255, 0, 255)
DEGENERATE = (255, 140, 0)
NO_SIGNAL = (208, 208, 208)


def find_browser():
    """The browser named by the environment variable CHROMIUM, else chromium on the PATH."""
    named = os.environ.get("CHROMIUM")
    if named:
        return shutil.which(named)
    for name in BROWSER_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """One headless chromium per page load, with a fresh profile, no network of its own, WebGL on
    SwiftShader and the page's console messages in its log on standard error."""

    CONSOLE = re.compile(r":CONSOLE[:(]\d*\)?\] (.*)$")

    def __init__(self, path, folder):
        self.path = path
        self.folder = folder
        self.loads = 0

    def load(self, page, action, window=WINDOW):
        self.loads += 1
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.folder)
        command = [self.path, "--headless", "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--no-first-run", "--disable-quic", "--disable-default-apps", "--disable-extensions",
                   f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
                   "--virtual-time-budget=20000", f"--window-size={window[0]},{window[1]}",
                   "--force-device-scale-factor=1", "--hide-scrollbars"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # chromium's sandbox refuses to run as root
        command += action + ["file://" + os.path.abspath(page)]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240,
                              cwd=self.folder)
        if done.returncode != 0:
            raise AssertionError(f"chromium ended with status {done.returncode}: {done.stderr[-3000:]}")
        console = [m.group(1) for m in map(self.CONSOLE.search, done.stderr.splitlines()) if m]
        return done.stdout, console

    def dom(self, page):
        """The page's DOM once it settled, and the console messages of the load."""
        return self.load(page, ["--dump-dom"])

    def screenshot(self, page, png):
        """The pixels of a screenshot as integers 0 to 255 (height x width x 3), and the console messages."""
        _, console = self.load(page, [f"--screenshot={os.path.abspath(png)}"])
        pixels = support.read_png(png)[:, :, :3]
        return (pixels * 255).round().astype(int), console


class DevToolsBrowser:
    """A headless chromium driven through its DevTools pipe (commands in on descriptor 3, answers
    out on 4, each message JSON ended by a NUL), for what command-line flags cannot do: clicks,
    drags and the wheel. Console calls, uncaught exceptions and error or warning log entries of
    the page are collected in `messages`, the URLs it requests in `requests`."""

    def __init__(self, path, folder, window=WINDOW):
        self.window = window
        self.messages = []
        self.requests = []  # every URL the page asked for
        self._next_id = 0
        self._buffer = b""
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def descriptors():  # in the child: the pipe ends on descriptors 3 and 4
            import fcntl
            high_read = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            high_write = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(high_read, 3)
            os.dup2(high_write, 4)

        profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
        command = [path, "--headless", "--remote-debugging-pipe", "--use-gl=angle", "--use-angle=swiftshader",
                   "--enable-unsafe-swiftshader", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--no-first-run", "--disable-quic", "--disable-default-apps",
                   "--disable-extensions", f"--user-data-dir={profile}", f"--window-size={window[0]},{window[1]}",
                   "--force-device-scale-factor=1", "--hide-scrollbars"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        self._log = open(os.path.join(folder, "chromium-devtools.log"), "wb")
        self.process = subprocess.Popen(command + ["about:blank"], stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=self._log, preexec_fn=descriptors, close_fds=False, cwd=folder)
        os.close(to_browser_read)
        os.close(from_browser_write)
        try:
            self.session = self._attach()
        except BaseException:
            self.close()
            raise

    def _attach(self):
        deadline = time.monotonic() + 60
        while True:
            pages = [t for t in self.send("Target.getTargets")["targetInfos"] if t["type"] == "page"]
            if pages:
                break
            if time.monotonic() > deadline:
                raise AssertionError("chromium opened no page")
            time.sleep(0.1)
        session = self.send("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        for method in ("Runtime.enable", "Log.enable", "Page.enable", "Network.enable"):
            self.send(method, session=session)
        self.send("Emulation.setDeviceMetricsOverride", {"width": self.window[0], "height": self.window[1],
                                                         "deviceScaleFactor": 1, "mobile": False}, session=session)
        return session

    def _read_message(self, deadline):
        import select
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_browser], [], [], left)[0]:
                raise AssertionError("chromium did not answer in time")
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise AssertionError("chromium closed its DevTools pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def _note(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            self.messages.append(f"console.{params['type']}: " +
                                 " ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.messages.append("exception: " + details.get("exception", {}).get("description", details["text"]))
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            self.messages.append(f"log {params['entry']['level']}: {params['entry']['text']}")

    def send(self, method, params=None, session=None, timeout=60):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self._note(answer)

    def page(self, method, params=None):
        return self.send(method, params, session=self.session)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, page):
        """Loads the page and waits until its status element says it has drawn (or failed)."""
        self.page("Page.navigate", {"url": "file://" + os.path.abspath(page)})
        deadline = time.monotonic() + 120
        state = None
        while time.monotonic() < deadline:
            state = self.evaluate("(document.getElementById('status') || {dataset: {}}).dataset.state || null")
            if state in ("done", "error"):
                break
            time.sleep(0.1)
        return state

    def settle(self):
        """Waits for two animation frames, so that a picture asked for is drawn."""
        self.evaluate("new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); })")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
        self.settle()

    def drag(self, start, end, steps=10):
        self.page("Input.dispatchMouseEvent", {"type": "mousePressed", "x": start[0], "y": start[1], "button": "left",
                                               "clickCount": 1})
        for k in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * k / steps
            y = start[1] + (end[1] - start[1]) * k / steps
            self.page("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y, "button": "left",
                                                   "buttons": 1})
        self.page("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": end[0], "y": end[1], "button": "left",
                                               "clickCount": 1})
        self.settle()

    def wheel(self, x, y, delta):
        self.page("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": x, "y": y, "deltaX": 0, "deltaY": delta})
        self.settle()

    def screenshot(self, png):
        data = self.page("Page.captureScreenshot", {"format": "png"})["data"]
        with open(png, "wb") as stream:
            stream.write(base64.b64decode(data))
        return (support.read_png(png)[:, :, :3] * 255).round().astype(int)

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.send("Browser.close", timeout=10)
                except AssertionError:
                    pass
                try:
                    self.process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        finally:
            os.close(self._to_browser)
            os.close(self._from_browser)
            self._log.close()


class ElementFinder(html.parser.HTMLParser):
    """The attributes and text of the elements with an id, and the count of script elements."""

    def __init__(self):
        super().__init__()
        self.elements = {}
        self.scripts = 0
        self._open = []

    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag in self.VOID:
            return
        if "id" in attributes:
            self.elements[attributes["id"]] = {"attributes": attributes, "text": ""}
            self._open.append(attributes["id"])
        else:
            self._open.append(None)

    def handle_endtag(self, tag):
        if self._open:
            self._open.pop()

    def handle_data(self, data):
        for name in self._open:
            if name is not None:
                self.elements[name]["text"] += data


def parse_dom(text):
    finder = ElementFinder()
    finder.feed(text)
    return finder


def page_data(path):
    """The run data a page carries, read back from its script element."""
    with open(path, "r", encoding="utf-8") as stream:
        text = stream.read()
    match = re.search(r'<script type="application/json" id="run-data">(.*?)</script>', text, re.S)
    return json.loads(match.group(1)), text


def unpacked(text, kind):
    import numpy
    return numpy.frombuffer(base64.b64decode(text), dtype=numpy.dtype(kind).newbyteorder("<"))


class TopView:
    """Where a scene point lands in a screenshot of the page's top view that fills the window:
    a parallel projection straight down on the centre of the framed box, the box filling the
    window's height or width with 5% to spare."""

    def __init__(self, data, width, height):
        low, high = data["box"]
        self.centre = [data["origin"][k] + (low[k] + high[k]) / 2 for k in range(2)]
        half_height = max((high[1] - low[1]) / 2, (high[0] - low[0]) / 2 / (width / height)) * 1.05
        self.scale = (height / 2) / half_height
        self.width, self.height = width, height

    def pixel(self, x, y):
        column = self.width / 2 + (x - self.centre[0]) * self.scale
        row = self.height / 2 - (y - self.centre[1]) * self.scale
        return int(math.floor(row)), int(math.floor(column))


def footprints(polygons):
    """The x-y boxes of the level polygons above the ground: the roofs."""
    boxes = []
    for polygon in polygons:
        points = scenefiles.vertices(polygon)
        if points and min(p[2] for p in points) > 0 and max(p[2] for p in points) == min(p[2] for p in points):
            boxes.append((min(p[0] for p in points), min(p[1] for p in points),
                          max(p[0] for p in points), max(p[1] for p in points)))
    return boxes


def near_colour_border(level, low, high):
    """Whether a level lies so close to the border of two of the 256 colours that the page, which
    holds levels in single precision, may take the neighbour."""
    position = (level - low) / (high - low) * 256
    return 0 < round(position) < 256 and abs(position - round(position)) < 1e-3


def distance_to_boxes(x, y, boxes):
    return min(math.hypot(max(b[0] - x, 0, x - b[2]), max(b[1] - y, 0, y - b[3])) for b in boxes)


class BrowserTest(FolderTest):
    def browser(self):
        path = find_browser()
        if path is None:
            self.skipTest("chromium is not installed (Debian package chromium; or set CHROMIUM to a browser)")
        return Browser(path, self.dir)

    def devtools(self):
        path = find_browser()
        if path is None:
            self.skipTest("chromium is not installed (Debian package chromium; or set CHROMIUM to a browser)")
        browser = DevToolsBrowser(path, self.dir)
        self.addCleanup(browser.close)
        return browser

    def picked(self, browser, at):
        """What the page tells about the thing under a pixel (row, column) when it is clicked."""
        browser.click(at[1] + 0.5, at[0] + 0.5)
        return (browser.evaluate("document.getElementById('pick').getAttribute('data-kind')"),
                browser.evaluate("document.getElementById('pick').innerText"))

    def assertPixel(self, pixels, at, colour, what, tolerance=0):
        found = tuple(int(c) for c in pixels[at])
        self.assertTrue(max(abs(found[k] - colour[k]) for k in range(3)) <= tolerance,
                        f"{what} at pixel {at}: {found}, expected {colour}")

    def assertNotBlank(self, pixels):
        colours = {tuple(p) for p in pixels[::4, ::4].reshape(-1, 3)}
        self.assertGreater(len(colours), 20, "the screenshot is nearly blank")


class RunPageTest(BrowserTest):
    """A generated city, a real run with a ray dump, and its page in the browser."""

    GRID = "2 0 0 168 126 1.5 2 2"
    TRANSMITTER = (42, 21, 10)  # in the street between the first two building lots
    TITLE = 'city </script><script>document.title="injected"</script> & <!-- "quoted" \u2028'

    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        done = subprocess.run([GENERATE_SCENE, "--polygons", "200", "--run-id", "city", self.dir],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.buildings = scenefiles.read_polygon_file(self.path("tmp/city/buildings.txt"))
        self.terrain = scenefiles.read_polygon_file(self.path("tmp/city/terrain.txt"))
        self.roofs = footprints(self.buildings)
        self.assertGreater(distance_to_boxes(*self.TRANSMITTER[:2], self.roofs), 3,
                           "the transmitter is not in a street")
        os.makedirs(self.path("rays"))
        run_launcher(support.run_arguments("city", self.GRID, self.TRANSMITTER, rays=4000, generations=6,
                                           save_rays=1), self.dir)
        self.name = "[42, 21, 10].txt"
        self.coverage = "tmp/city/coverage/" + self.name
        self.dump = "rays/" + self.name

    def view(self, output, *extra):
        done = run_tool("view_run", ["--buildings", "tmp/city/buildings.txt", "--terrain", "tmp/city/terrain.txt",
                                     "--coverage", self.coverage, "--grid", self.GRID, "--rays", self.dump,
                                     "-o", output] + list(extra), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.path(output)

    def test_page_draws_the_run(self):
        browser = self.browser()
        rays_in_dump = len(results.read_ray_dump(self.path(self.dump)))
        grid = receivers.parse_type_string(self.GRID)
        receiver_count = len(grid.x_values()) * len(grid.y_values())

        # The status and the counts, a title that tries to break out of its elements
        page = self.view("city.html", "--title", self.TITLE, "--max-rays", "3000")
        dom, console = browser.dom(page)
        self.assertEqual(console, [], "the page wrote to the console")
        found = parse_dom(dom)
        status = found.elements["status"]["attributes"]
        self.assertEqual(status.get("data-state"), "done", found.elements["status"]["text"])
        self.assertEqual(int(status["data-polygons"]), len(self.buildings) + len(self.terrain))
        self.assertEqual(int(status["data-degenerate"]), 0)
        self.assertEqual(int(status["data-receivers"]), receiver_count)
        self.assertEqual(int(status["data-rays"]), rays_in_dump)
        self.assertEqual(int(status["data-rays-drawn"]), min(3000, rays_in_dump))
        self.assertGreater(rays_in_dump, 3000)
        self.assertEqual(found.elements["title"]["text"], self.TITLE)
        self.assertEqual(found.scripts, 4, "the title or a path opened a script element")

        # A perspective view of a city whose walls face out and roofs up shows no back face
        pixels, console = browser.screenshot(self.view("city-3d.html", "--hide", "rays"), self.path("city-3d.png"))
        self.assertEqual(console, [])
        self.assertNotBlank(pixels)
        self.assertFalse((abs(pixels - BACK_FACE).max(axis=2) == 0).any(), "back faces seen in the start view")

        # Top view: the transmitter, a lit street receiver and a street receiver without signal
        plain = self.view("top.html", "--view", "top", "--hide", "panel", "--hide", "rays")
        with_rays = self.view("top-rays.html", "--view", "top", "--hide", "panel", "--max-rays", "3000")
        pixels, console = browser.screenshot(plain, self.path("top.png"))
        self.assertEqual(console, [])
        self.assertNotBlank(pixels)
        self.assertEqual(pixels.shape[:2], (WINDOW[1], WINDOW[0]))
        data, _ = page_data(plain)
        top = TopView(data, WINDOW[0], WINDOW[1])
        self.assertPixel(pixels, top.pixel(*self.TRANSMITTER[:2]), TRANSMITTER_RED, "transmitter")
        lit, dark = self.street_receivers(data)
        self.assertPixel(pixels, top.pixel(*lit[0]), lit[1], f"lit street receiver at {lit[0]}", tolerance=2)
        self.assertPixel(pixels, top.pixel(*dark), NO_SIGNAL, f"street receiver without signal at {dark}")

        # The rays are drawn over it, the transmitter over them
        ray_pixels, console = browser.screenshot(with_rays, self.path("top-rays.png"))
        self.assertEqual(console, [])
        changed = (abs(ray_pixels - pixels).max(axis=2) > 10).sum()
        self.assertGreater(changed, 2000, "the rays changed hardly a pixel")
        self.assertPixel(ray_pixels, top.pixel(*self.TRANSMITTER[:2]), TRANSMITTER_RED, "transmitter over the rays")

    def test_clicks_tell_receivers_transmitter_and_rays(self):
        browser = self.devtools()
        page = self.view("pick.html", "--view", "top", "--hide", "panel", "--max-rays", "3000")
        self.assertEqual(browser.open(page), "done")
        data, _ = page_data(page)
        top = TopView(data, WINDOW[0], WINDOW[1])
        kind, text = self.picked(browser, top.pixel(*self.TRANSMITTER[:2]))
        self.assertEqual((kind, text), ("transmitter", "transmitter at (42, 21, 10)"))

        # A ray: its dump line, generation and status agree with the dump
        dump = results.read_ray_dump(self.path(self.dump))
        generations = results.ray_generations(dump)
        rays = data["rays"]
        drawn = unpacked(rays["indices"], "u4")
        found = 0
        for index in drawn[::97]:
            index = int(index)
            if dump.statuses[index] != results.TRACED or generations[index] != 0:
                continue
            middle = [dump.origins[index][k] + dump.directions[index][k] / 2 for k in range(3)]
            if middle[2] < 3 or distance_to_boxes(middle[0], middle[1], self.roofs) < 2:
                continue
            kind, text = self.picked(browser, top.pixel(middle[0], middle[1]))
            if kind != "ray":
                continue
            match = re.search(r"ray (\d+) of the dump \(its line \1\)\s*generation (\d+), (\w+), energy", text)
            self.assertIsNotNone(match, text)
            number = int(match.group(1)) - 1
            self.assertIn(number, set(int(k) for k in drawn))
            self.assertEqual(int(match.group(2)), generations[number])
            self.assertEqual(match.group(3), ["active", "escaped", "traced"][dump.statuses[number]])
            found += 1
            if found == 3:
                break
        self.assertEqual(found, 3, "no ray could be clicked")

        # With the rays switched off, the lit street receiver: its number in the coverage file's
        # order, its place and its value
        browser.evaluate("document.querySelector('input[data-layer=rays]').click()")
        (x, y), _ = self.street_receivers(data)[0]
        grid = receivers.parse_type_string(self.GRID)
        xs, ys = grid.x_values(), grid.y_values()
        i, j = xs.index(x), ys.index(y)
        value = results.read_coverage(self.path(self.coverage))[j][i]
        kind, text = self.picked(browser, top.pixel(x, y))
        self.assertEqual(kind, "cell", text)
        self.assertIn(f"receiver {j * len(xs) + i + 1} of {len(xs) * len(ys)} at ({x:g}, {y:g}, 1.5)", text)
        shown = float(re.search(r"value ([0-9.e+-]+),", text).group(1))
        self.assertAlmostEqual(shown / value, 1, delta=1e-3)
        self.assertIn(f"{10 * math.log10(value):.2f} dB", text)
        self.assertEqual(browser.messages, [])

    def test_legend_toggles_and_ray_filter(self):
        browser = self.devtools()
        page = self.view("controls.html", "--view", "top", "--max-rays", "3000")
        self.assertEqual(browser.open(page), "done")
        self.assertEqual(browser.requests, ["file://" + os.path.abspath(page)], "the page loads nothing else")
        data, _ = page_data(page)
        dump = results.read_ray_dump(self.path(self.dump))
        grid = receivers.parse_type_string(self.GRID)
        values = [v for row in results.read_coverage(self.path(self.coverage)) for v in row]
        levels = [10 * math.log10(v) for v in values if v > 0]

        def figures():
            return dict(browser.evaluate(
                "Array.from(document.querySelectorAll('#legend table.figures tr'))"
                ".map(function (tr) { return [tr.cells[0].textContent, tr.cells[1].textContent]; })"))

        # The legend's figures of the run
        legend = figures()
        self.assertEqual(int(legend["polygons"]), len(self.buildings) + len(self.terrain))
        self.assertEqual((int(legend["buildings"]), int(legend["terrain"])), (len(self.buildings), len(self.terrain)))
        self.assertEqual(int(legend["receivers"]), len(grid.x_values()) * len(grid.y_values()))
        self.assertEqual((int(legend["with signal"]), int(legend["no signal"])),
                         (len(levels), len(values) - len(levels)))
        low, high = (float(v) for v in legend["value range [dB]"].split(" to "))
        self.assertAlmostEqual(low, min(levels), delta=abs(min(levels)) * 1e-3)
        self.assertAlmostEqual(high, max(levels), delta=abs(max(levels)) * 1e-3)
        self.assertEqual((int(legend["rays in the dump"]), int(legend["rays drawn"]), int(legend["shown"])),
                         (len(dump), 3000, 3000))
        self.assertEqual(legend["generations"], f"0 to {max(results.ray_generations(dump))}")

        # The generation filter: generation 0 alone, as many shown as are drawn of it
        start = browser.screenshot(self.path("start.png"))
        first_generation = int((unpacked(data["rays"]["generations"], "u4") == 0).sum())
        browser.evaluate("(function () { var to = document.querySelectorAll('#controls input[type=number]')[1];"
                         " to.value = '0'; to.dispatchEvent(new Event('input')); })()")
        browser.settle()
        self.assertEqual(int(figures()["shown"]), first_generation)
        self.assertLess(first_generation, 3000)
        filtered = browser.screenshot(self.path("filtered.png"))
        self.assertGreater((abs(filtered - start).max(axis=2) > 30).sum(), 500, "the filter changed nothing")

        # Rays coloured by energy instead
        browser.evaluate("(function () { var s = document.querySelector('#controls select');"
                         " s.value = 'energy'; s.dispatchEvent(new Event('change')); })()")
        browser.settle()
        by_energy = browser.screenshot(self.path("energy.png"))
        self.assertGreater((abs(by_energy - filtered).max(axis=2) > 30).sum(), 500, "the colouring changed nothing")

        # Every layer switched off changes the picture, and switched on again gives it back
        for layer in ("buildings", "terrain", "outlines", "receivers", "rays", "transmitter"):
            with self.subTest(layer=layer):
                click = f"document.querySelector('input[data-layer={layer}]').click()"
                browser.evaluate(click)
                browser.settle()
                off = browser.screenshot(self.path(f"off-{layer}.png"))
                self.assertGreater((abs(off - by_energy).max(axis=2) > 30).sum(), 50, f"{layer} hidden changed nothing")
                browser.evaluate(click)
                browser.settle()
                self.assertEqual((abs(browser.screenshot(self.path(f"on-{layer}.png")) - by_energy) > 2).sum(), 0)
        self.assertEqual(browser.messages, [])

    def street_receivers(self, data):
        """The strongest street receiver with its expected colour, and a street receiver without
        signal, away from the buildings and the transmitter marker. A cell is more than six pixels
        wide, so the pixel of its receiver lies well inside it."""
        import numpy
        from matplotlib import colormaps
        from matplotlib.colors import Normalize
        grid = receivers.parse_type_string(self.GRID)
        xs, ys = grid.x_values(), grid.y_values()
        rows = results.read_coverage(self.path(self.coverage))
        values = numpy.array(rows, dtype=float)
        signal = values > 0
        levels = numpy.full(values.shape, numpy.nan)
        levels[signal] = 10 * numpy.log10(values[signal])
        low, high = float(levels[signal].min()), float(levels[signal].max())
        self.assertEqual(data["receivers"]["scale"], [low, high])
        index = numpy.full(values.shape, -1)
        normalised = Normalize(low, high)(levels[signal])
        index[signal] = numpy.clip(numpy.floor(normalised * 256), 0, 255)
        lit = dark = None
        best = -math.inf
        for j in range(len(ys)):
            for i in range(len(xs)):
                x, y = xs[i], ys[j]
                if distance_to_boxes(x, y, self.roofs) < 3 or math.hypot(x - self.TRANSMITTER[0],
                                                                        y - self.TRANSMITTER[1]) < 8:
                    continue
                if index[j, i] < 0:
                    dark = dark or (x, y)
                    continue
                if near_colour_border(levels[j, i], low, high):
                    continue
                if levels[j, i] > best:
                    best = levels[j, i]
                    rgba = colormaps["viridis"](Normalize(low, high)(levels[j, i]))
                    lit = ((x, y), tuple(int(round(c * 255)) for c in rgba[:3]))
        self.assertIsNotNone(lit, "no lit street receiver to look at")
        self.assertIsNotNone(dark, "no street receiver without signal to look at")
        return lit, dark


class PolygonSidesTest(BrowserTest):
    """Seen from above, a roof that faces up shows its material, a roof that faces down (its
    vertices in the other order) the back-face colour, and a roof whose first three vertices lie on
    one line (its normal has no direction, so no ray ever hits it) the colour of degenerate
    polygons."""

    def test_wrong_side_and_degenerate_polygons_stand_out(self):
        browser = self.browser()
        good = support.box(10, 10, 30, 30, 12)
        turned = support.box(40, 10, 60, 30, 12)
        turned[-1] = geometry.closed_outline(list(reversed(scenefiles.vertices(turned[-1])[:-1])))
        flat = support.box(70, 10, 90, 30, 12)
        flat[-1] = geometry.closed_outline([(70, 10, 12), (80, 10, 12), (90, 10, 12), (90, 30, 12), (70, 30, 12)])
        ground = [geometry.closed_outline([(0, 0, 0), (100, 0, 0), (100, 40, 0), (0, 40, 0)])]
        self.assertTrue(math.isnan(geometry.simulator_normal(flat[-1])[0]))
        scenefiles.write_polygon_file(self.path("buildings.txt"), good + turned + flat)
        scenefiles.write_polygon_file(self.path("terrain.txt"), ground)
        done = run_tool("view_run", ["--buildings", "buildings.txt", "--terrain", "terrain.txt", "--view", "top",
                                     "--hide", "panel", "--hide", "outlines", "-o", "sides.html"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        dom, console = browser.dom(self.path("sides.html"))
        self.assertEqual(console, [])
        status = parse_dom(dom).elements["status"]["attributes"]
        self.assertEqual((status["data-state"], status["data-polygons"], status["data-degenerate"]),
                         ("done", "16", "1"))
        pixels, console = browser.screenshot(self.path("sides.html"), self.path("sides.png"))
        self.assertEqual(console, [])
        data, _ = page_data(self.path("sides.html"))
        top = TopView(data, WINDOW[0], WINDOW[1])
        good_roof = tuple(int(c) for c in pixels[top.pixel(20, 20)])
        self.assertGreater(max(abs(good_roof[k] - BACK_FACE[k]) for k in range(3)), 60, "the good roof looks turned")
        self.assertGreater(max(abs(good_roof[k] - DEGENERATE[k]) for k in range(3)), 60)
        ground = tuple(int(c) for c in pixels[top.pixel(95, 35)])
        self.assertGreater(max(abs(good_roof[k] - ground[k]) for k in range(3)), 30, "roof and ground look alike")
        self.assertPixel(pixels, top.pixel(50, 20), BACK_FACE, "roof facing down")
        self.assertPixel(pixels, top.pixel(80, 20), DEGENERATE, "roof that no ray hits")

        # Clicks name the polygon, its file line and the side seen; a drag turns the view, the wheel zooms
        browser = self.devtools()
        self.assertEqual(browser.open(self.path("sides.html")), "done")
        cases = [((20, 20), "building polygon, line 5 of buildings.txt", "seen from its front"),
                 ((50, 20), "building polygon, line 10 of buildings.txt", "seen from its back"),
                 ((80, 20), "building polygon, line 15 of buildings.txt", "no ray ever hits it"),
                 ((95, 35), "terrain polygon, line 1 of terrain.txt", "seen from its front")]
        for point, name, side in cases:
            with self.subTest(point=point):
                kind, text = self.picked(browser, top.pixel(*point))
                self.assertEqual(kind, "polygon")
                self.assertIn(name, text)
                self.assertIn(side, text)
        before = browser.screenshot(self.path("before.png"))
        browser.drag((500, 350), (620, 260))
        turned = browser.screenshot(self.path("turned.png"))
        self.assertGreater((abs(turned - before).max(axis=2) > 30).sum(), 5000, "the drag did not turn the view")
        browser.wheel(500, 350, -600)
        zoomed = browser.screenshot(self.path("zoomed.png"))
        self.assertGreater((abs(zoomed - turned).max(axis=2) > 30).sum(), 5000, "the wheel did not zoom")
        self.assertEqual(browser.messages, [])


class ProjectedCoordinatesTest(BrowserTest):
    """A scene in projected coordinates, millions of metres from the origin: drawn without
    jitter, and clicks tell the places in full."""

    def test_clicks_tell_large_coordinates_in_full(self):
        x0, y0 = 500000, 5400000
        building = support.box(x0 + 10, y0 + 10, x0 + 30, y0 + 30, 12)
        ground = [geometry.closed_outline([(x0, y0, 0), (x0 + 60, y0, 0), (x0 + 60, y0 + 40, 0), (x0, y0 + 40, 0)])]
        scenefiles.write_polygon_file(self.path("buildings.txt"), building)
        scenefiles.write_polygon_file(self.path("terrain.txt"), ground)
        done = run_tool("view_run", ["--buildings", "buildings.txt", "--terrain", "terrain.txt", "--view", "top",
                                     "--hide", "panel", "--transmitter", str(x0 + 45.25), str(y0 + 20), "8",
                                     "-o", "far.html"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        browser = self.devtools()
        self.assertEqual(browser.open(self.path("far.html")), "done")
        top = TopView(page_data(self.path("far.html"))[0], WINDOW[0], WINDOW[1])
        kind, text = self.picked(browser, top.pixel(x0 + 45.25, y0 + 20))
        self.assertEqual((kind, text), ("transmitter", "transmitter at (500045.25, 5400020, 8)"))
        kind, text = self.picked(browser, top.pixel(x0 + 20, y0 + 20))
        self.assertEqual(kind, "polygon")
        self.assertIn("line 5 of buildings.txt", text)
        point = re.search(r"point \(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\)", text)
        self.assertIsNotNone(point, text)
        self.assertLess(abs(float(point.group(1)) - (x0 + 20)), 0.5, text)
        self.assertLess(abs(float(point.group(2)) - (y0 + 20)), 0.5, text)
        self.assertEqual(float(point.group(3)), 12)
        self.assertEqual(browser.messages, [])


class ReceiverFileTest(BrowserTest):
    """Receivers from a list file and a line file: read as the simulator reads them, so that the
    simulator's coverage files fit, and drawn as points in their colours."""

    def test_line_files_walk_like_the_simulator(self):
        cases = [("0 0 0 2 0 0 0.5", 5), ("0 0 0 1 0 0 0.1", 11), ("0 0 0 10 0 0 3", 4), ("0 0 0 3 4 0 1", 6),
                 ("1 1 1 1 1 1 0.5", 1), ("0 0 0 2 0 0 0.5\n5 5 5 9 9 9 1\n", 5)]
        for text, count in cases:
            with self.subTest(text=text):
                self.write("line.txt", text)
                points = receivers.read_receiver_file(self.path("line.txt"), receivers.LINE)
                self.assertEqual(len(points), count)
                self.assertEqual(points[0], tuple(float(v) for v in text.split()[:3]))
        self.write("line.txt", "0 0 0 3 4 0 1")
        self.assertEqual(receivers.read_receiver_file(self.path("line.txt"), receivers.LINE)[-1], (3.0, 4.0, 0.0))
        for text in ("", "0 0 0 1 1 1", "0 0 0 1 1 1 0", "0 0 0 1 1 1 -1", "0 0 0 1e9 0 0 1e-9"):
            with self.subTest(text=text):
                self.write("line.txt", text)
                with self.assertRaises(ToolError):
                    receivers.read_receiver_file(self.path("line.txt"), receivers.LINE)

    def test_list_files(self):
        self.write("list.txt", "1 2 3\n\n  4\t5 6 7 extra\n\r\n8 9 1e1\n")
        self.assertEqual(receivers.read_receiver_file(self.path("list.txt"), receivers.LIST),
                         [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0), (8.0, 9.0, 10.0)])
        self.write("list.txt", "1 2 3\n4 5\n")
        with self.assertRaisesRegex(ToolError, "line 2 does not hold three numbers"):
            receivers.read_receiver_file(self.path("list.txt"), receivers.LIST)

    def test_runs_with_receiver_files(self):
        support.needs_launcher(self)
        support.write_run_folder(self, "files", support.box(20, 20, 40, 35, 15),
                                 [geometry.closed_outline([(0, 0, 0), (60, 0, 0), (60, 60, 0), (0, 60, 0)])])
        list_points = [(5 + 2.5 * k, 8, 1.5) for k in range(20)] + [(30, 27, 1.5)]  # the last inside the building
        self.write("list.txt", "".join(f"{x} {y} {z}\n" for x, y, z in list_points))
        self.write("line.txt", "2 50 1.5 58 10 1.5 0.7\n")
        expected_line = len(receivers.read_receiver_file(self.path("line.txt"), receivers.LINE))
        for type_string, name, count in (("4", "list.txt", len(list_points)), ("1", "line.txt", expected_line)):
            with self.subTest(type_string=type_string):
                transmitter = (10, 10 + int(type_string), 20)
                run_launcher(support.run_arguments("files", type_string, transmitter, rays=2000, generations=4,
                                                   receiver_file=name), self.dir)
                coverage = f"tmp/files/coverage/[10, {transmitter[1]}, 20].txt"
                done = run_tool("view_run", ["--buildings", "tmp/files/buildings.txt", "--terrain",
                                             "tmp/files/terrain.txt", "--coverage", coverage, "--grid", type_string,
                                             "--receiver-file", name, "--view", "top", "--hide", "panel",
                                             "--hide", "rays", "-o", f"files{type_string}.html"], self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                data, _ = page_data(self.path(f"files{type_string}.html"))
                self.assertEqual(data["receivers"]["count"], count)
                done = run_tool("view_run", ["--buildings", "tmp/files/buildings.txt", "--terrain",
                                             "tmp/files/terrain.txt", "--coverage", coverage, "--grid", type_string,
                                             "-o", "bad.html"], self.dir)
                self.assertEqual((done.returncode, "--receiver-file" in done.stderr), (1, True))

        # The list page in the browser: each receiver in the open is a square of its colour
        browser = self.browser()
        page = self.path("files4.html")
        dom, console = browser.dom(page)
        self.assertEqual(console, [])
        status = parse_dom(dom).elements["status"]["attributes"]
        self.assertEqual((status["data-state"], status["data-receivers"]), ("done", str(len(list_points))))
        pixels, console = browser.screenshot(page, self.path("files4.png"))
        self.assertEqual(console, [])
        data, _ = page_data(page)
        top = TopView(data, WINDOW[0], WINDOW[1])
        from matplotlib import colormaps
        from matplotlib.colors import Normalize
        values = results.read_coverage(self.path("tmp/files/coverage/[10, 14, 20].txt"))[0]
        low, high = data["receivers"]["scale"]
        checked = 0
        for (x, y, _), value in zip(list_points[:-1], values):
            if math.hypot(x - 10, y - 14) < 4:
                continue  # under the transmitter marker
            if value > 0:
                level = 10 * math.log10(value)
                if near_colour_border(level, low, high):
                    continue
                colour = tuple(int(round(c * 255)) for c in colormaps["viridis"](Normalize(low, high)(level))[:3])
            else:
                colour = NO_SIGNAL
            self.assertPixel(pixels, top.pixel(x, y), colour, f"receiver at {(x, y)}", tolerance=2)
            checked += 1
        self.assertGreater(checked, 10)


class PageDataTest(FolderTest):
    """What the page carries, read back without a browser: the ray budget, the generations and
    segments of the drawn rays, the receivers' levels, and text that cannot end its element."""

    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        support.write_run_folder(self, "small", support.box(20, 20, 40, 35, 15),
                                 [geometry.closed_outline([(0, 0, 0), (60, 0, 0), (60, 60, 0), (0, 60, 0)])])
        run_launcher(support.run_arguments("small", "2 0 0 60 60 1.5 3 3", (10, 10, 20), rays=300, generations=4,
                                           save_rays=1), self.dir)
        self.dump = results.read_ray_dump(self.path("rays/[10, 10, 20].txt"))

    def view(self, *extra):
        done = run_tool("view_run", ["--buildings", "tmp/small/buildings.txt", "--terrain", "tmp/small/terrain.txt",
                                     "--coverage", "tmp/small/coverage/[10, 10, 20].txt",
                                     "--grid", "2 0 0 60 60 1.5 3 3", "--rays", "rays/[10, 10, 20].txt",
                                     "-o", "page.html"] + list(extra), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return page_data(self.path("page.html"))

    def test_ray_budget(self):
        count = len(self.dump)
        generations = results.ray_generations(self.dump)
        for budget, drawn in ((0, 0), (50, 50), (count, count), (10 * count, count)):
            with self.subTest(budget=budget):
                data, _ = self.view("--max-rays", str(budget))
                rays = data["rays"]
                self.assertEqual((rays["count"], rays["drawn"]), (count, drawn))
                self.assertEqual(rays["lastGeneration"], max(generations))
                drawn_generations = unpacked(rays["generations"], "u4")
                segments = unpacked(rays["segments"], "f4").reshape(-1, 6)
                self.assertEqual((len(drawn_generations), len(segments)), (drawn, drawn))
                if drawn == count:
                    # Everything drawn: each segment is its ray's, in dump order
                    self.assertEqual(list(drawn_generations), generations)
                    origin = data["origin"]
                    for k in range(0, count, 37):
                        start = [self.dump.origins[k][c] - origin[c] for c in range(3)]
                        for c in range(3):
                            self.assertAlmostEqual(segments[k][c], start[c], delta=1e-3 * (1 + abs(start[c])))
                        if self.dump.statuses[k] == results.TRACED:
                            end = [start[c] + self.dump.directions[k][c] for c in range(3)]
                            for c in range(3):
                                self.assertAlmostEqual(segments[k][3 + c], end[c], delta=1e-3 * (1 + abs(end[c])))

    def test_receiver_levels_and_scale(self):
        rows = results.read_coverage(self.path("tmp/small/coverage/[10, 10, 20].txt"))
        values = [v for row in rows for v in row]
        signal = [10 * math.log10(v) for v in values if v > 0]
        cases = [((), [min(signal), max(signal)]), (("--db-range", "-80", "-10"), [-80.0, -10.0]),
                 (("--db-range", "-20", "-20"), [-21.0, -19.0])]
        for extra, scale in cases:
            with self.subTest(extra=extra):
                data, _ = self.view(*extra)
                entry = data["receivers"]
                self.assertEqual(entry["scale"], scale)
                self.assertEqual((entry["count"], entry["signal"], entry["columns"], entry["rows"]),
                                 (len(values), len(signal), 21, 21))
                levels = unpacked(entry["levels"], "f4")
                for value, level in zip(values, levels):
                    if value > 0:
                        self.assertAlmostEqual(float(level), 10 * math.log10(value), places=4)
                    else:
                        self.assertTrue(math.isnan(level))

    def test_text_cannot_end_its_element(self):
        title = '</script><script>alert(1)</script><!-- & </SCRIPT >'
        data, text = self.view("--title", title)
        self.assertEqual(data["title"], title)
        body = text.split('id="run-data">', 1)[1].split("</script>", 1)[0]
        for piece in ("<", ">", "&"):
            self.assertNotIn(piece, body)
        self.assertIn("<title>&lt;/script&gt;&lt;script&gt;alert(1)", text)
        self.assertEqual(len(re.findall(r"<script", text, re.I)), 4)

    def test_transmitter_from_the_file_names(self):
        data, _ = self.view()
        self.assertEqual(data["transmitter"]["position"], [10.0, 10.0, 20.0])
        data, _ = self.view("--transmitter", "5", "6", "7")
        self.assertEqual(data["transmitter"]["position"], [5.0, 6.0, 7.0])


class QuantityAndRecordTest(FolderTest):
    """--quantity, the grid and the run's parameters from the run record (a stale one ignored with a
    word), and a radio map drawn as its cells."""

    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        support.write_run_folder(self, "small", support.box(20, 20, 40, 35, 15),
                                 [geometry.closed_outline([(0, 0, 0), (60, 0, 0), (60, 60, 0), (0, 60, 0)])])
        self.arguments = support.run_arguments("small", "2 0 0 60 60 1.5 3 3", (10, 10, 20), rays=300, generations=4)
        self.arguments[17] = "2"  # capture distance
        done = subprocess.run([support.PYTHON, "-m", "launcher_tools.runrecords", "--launcher", support.LAUNCHER,
                               "--cwd", self.dir, "--"] + self.arguments, cwd=support.TOOLS, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.coverage = "tmp/small/coverage/[10, 10, 20].txt"

    def view(self, *extra, status=0):
        done = run_tool("view_run", ["--buildings", "tmp/small/buildings.txt", "--terrain", "tmp/small/terrain.txt",
                                     "-o", "page.html"] + list(extra), self.dir)
        self.assertEqual(done.returncode, status, done.stderr)
        return (page_data(self.path("page.html"))[0] if status == 0 else None), done

    def test_grid_and_quantity_from_the_record(self):
        import numpy
        values = numpy.array([v for row in results.read_coverage(self.path(self.coverage)) for v in row])
        with numpy.errstate(divide="ignore"):
            gain = 10 * numpy.log10(values * 0.125 ** 2 / (4 * math.pi ** 2 * 2 ** 2))
            value_db = 10 * numpy.log10(values)
        cases = [((), "coverage value [dB]", value_db),
                 (("--quantity", "path-gain"), "path gain [dB]", gain),
                 (("--quantity", "power", "--tx-power-dbm", "30"), "received power [dBm]", gain + 30)]
        for extra, label, expected in cases:
            with self.subTest(extra=extra):
                data, done = self.view("--coverage", self.coverage, *extra)
                self.assertEqual(done.stderr, "")
                entry = data["receivers"]
                self.assertEqual(data["files"]["grid"], "2 0 0 60 60 1.5 3 3")
                self.assertTrue(entry["label"].startswith(label))
                levels = unpacked(entry["levels"], "f4")
                lit = values > 0
                numpy.testing.assert_allclose(levels[lit], expected[lit], rtol=0, atol=1e-4)
                self.assertTrue(numpy.isnan(levels[~lit]).all())
        # A direct run replaces the coverage file: the record is ignored, with a word, and the grid is needed.
        self.arguments[17] = "1"
        run_launcher(self.arguments, self.dir)
        _, done = self.view("--coverage", self.coverage, status=1)
        self.assertIn("ignoring the run record", done.stderr)
        self.assertIn("--grid is needed", done.stderr)

    def test_a_radio_map_as_its_cells(self):
        import numpy
        import mapsupport
        xs, ys, gain = mapsupport.friis_map(self.path("map.h5"), (10, 10, 20), xs=numpy.arange(1.5, 60, 3.0),
                                            ys=numpy.arange(1.5, 60, 3.0), tx_power_dbm=20.0)
        cases = [((), "path gain [dB]", gain), (("--quantity", "power"), "received power [dBm]", gain + 20)]
        for extra, label, expected in cases:
            with self.subTest(extra=extra):
                data, done = self.view("--coverage", "map.h5", *extra)
                entry = data["receivers"]
                self.assertEqual((entry["layout"], entry["columns"], entry["rows"], entry["linear"]),
                                 ("cells", 20, 20, False))
                self.assertEqual(entry["label"], label)
                numpy.testing.assert_allclose(unpacked(entry["levels"], "f4"), expected.reshape(-1), atol=1e-4)
                numpy.testing.assert_allclose(unpacked(entry["xEdges"], "f4") + data["origin"][0],
                                              numpy.arange(0, 61, 3.0), atol=1e-4)
        for extra, message in ((("--quantity", "value"), "has no coverage value"),
                               (("--grid", "2 0 0 1 1 1 1 1"), "--grid is for coverage files")):
            _, done = self.view("--coverage", "map.h5", *extra, status=1)
            self.assertIn(message, done.stderr)


class MapPageTest(BrowserTest):
    def test_map_page_loads_and_marks_uncertain_cells(self):
        import numpy
        import mapsupport
        browser = self.devtools()
        support.write_run_folder(self, "m", support.box(20, 20, 40, 35, 15),
                                 [geometry.closed_outline([(0, 0, 0), (60, 0, 0), (60, 60, 0), (0, 60, 0)])])
        xs = numpy.arange(1.5, 60, 3.0)
        gain = mapsupport.friis_db(numpy.hypot(*numpy.meshgrid(xs - 10, xs - 10)), 2.4e9)
        error = numpy.full(gain.shape, 0.4)
        error[15:, 15:] = 3.0  # x and y from 45 to 60: 25 uncertain cells
        mapsupport.write_map(self.path("map.h5"), xs, xs, gain, std_error_db=error)
        done = run_tool("view_run", ["--buildings", "tmp/m/buildings.txt", "--terrain", "tmp/m/terrain.txt",
                                     "--coverage", "map.h5", "--max-error-db", "1", "--view", "top", "--hide", "panel",
                                     "-o", "map.html"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(browser.open(self.path("map.html")), "done")
        self.assertEqual(browser.messages, [])
        self.assertEqual(browser.evaluate("document.getElementById('status').getAttribute('data-receivers')"), "400")
        legend = browser.evaluate("document.getElementById('legend').textContent")
        self.assertIn("path gain [dB]", legend)
        self.assertIn("value range [dB]", legend)
        self.assertIn("standard error above 1 dB (25 cells)", legend)
        browser.settle()
        pixels = browser.screenshot(self.path("map.png"))
        top = TopView(page_data(self.path("map.html"))[0], WINDOW[0], WINDOW[1])
        self.assertPixel(pixels, top.pixel(52.5, 52.5), (244, 182, 194), "uncertain cell", tolerance=2)
        found = pixels[top.pixel(52.5, 7.5)]  # a cell with a good error: coloured by its path gain
        self.assertGreater(max(abs(int(found[k]) - (244, 182, 194)[k]) for k in range(3)), 30)


class RefusalTest(FolderTest):
    def test_bad_input_is_refused_and_writes_nothing(self):
        support.write_run_folder(self, "r", support.box(20, 20, 40, 35, 15))
        self.write("cov.txt", "1e-05 0 \n0 2e-06 \n")
        self.write("dump.txt", "0 0 10 0 0 -7.5 0.001\n")
        base = ["--buildings", "tmp/r/buildings.txt", "--terrain", "tmp/r/terrain.txt", "-o", "out.html"]
        cases = [
            (["--coverage", "cov.txt", "--grid", "2 0 0 1 2 1.5 1 1"], 1, "has 2 rows, but the grid has 3"),
            (["--coverage", "cov.txt", "--grid", "2 0 0 2 1 1.5 1 1"], 1, "row 1 has 2 values, but the grid has 3"),
            (["--coverage", "cov.txt", "--grid", "4"], 1, "of type 4"),
            (["--coverage", "cov.txt", "--grid", "8"], 1, "not one of 0 to 4"),
            (["--coverage", "cov.txt", "--grid", "2 0 0 1 1 1.5 0 1"], 1, "must be greater than 0"),
            (["--coverage", "missing.txt", "--grid", "0 1 1 1"], 1, "cannot read coverage file missing.txt"),
            (["--coverage", "cov.txt"], 1, "--grid is needed: there is no run record beside cov.txt"),
            (["--rays", "dump.txt"], 1, "8 fields"),
            (["--three-dir", "nowhere"], 1, "three.js is not found"),
            (["--transmitter", "inf", "0", "0"], 1, "not finite"),
            (["--max-rays", "-1"], 2, "--max-rays"),
        ]
        for extra, status, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("view_run", base + extra, self.dir)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("out.html")))
        done = run_tool("view_run", ["--buildings", "no.txt", "--terrain", "tmp/r/terrain.txt", "-o", "out.html"],
                        self.dir)
        self.assertEqual((done.returncode, "cannot read polygon file no.txt" in done.stderr), (1, True))
        done = run_tool("view_run", base[:4] + ["-o", "no/such/folder/out.html"], self.dir)
        self.assertEqual((done.returncode, "does not exist" in done.stderr), (1, True))
        self.assertEqual(os.listdir(self.path("")).count("out.html"), 0)

    def test_help(self):
        done = run_tool("view_run", ["--help"], self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertIn("--max-rays", done.stdout)


if __name__ == "__main__":
    unittest.main()
