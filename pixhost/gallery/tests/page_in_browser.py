"""The gallery's page in a real browser.

Draws a photograph, makes its gallery with pixhost (with two sweeps), and
opens its index.html from file:// in headless Chromium, driven over its
DevTools pipe, at 1400 and at 400 pixels wide. Every image of the page must
load at the size the page gives it, every link must resolve (a picture of
the input's size, or a part of the page), nothing the page asks for may be
missing, the page may not scroll sideways, and the before-and-after view
must switch what it shows when its button is clicked, a key is pressed, the
picture is dragged across, a result or a region is picked. A screenshot of
the whole page at each width is kept in WORK.

    page_in_browser.py PIXHOST LIBRARY MAKE_TEST_PICTURES WORK
    page_in_browser.py --screenshots PIXHOST LIBRARY PICTURE OUT_PREFIX [FIRST_SCREEN]

The second form draws the gallery of PICTURE and writes OUT_PREFIX-1400.png
and OUT_PREFIX-400.png (the docs' screenshots; .jpg instead when OUT_PREFIX
ends in .jpg), and FIRST_SCREEN, when given, the first screen at 1400
pixels.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import time
import urllib.parse

TIME_LIMIT = 150  # seconds for the whole test; each step waits within it
WIDTH, HEIGHT = 1200, 800
SWEEPS = ["--sweep", "Brighten=20,40,80", "--sweep", "Frost=1,3"]
STEPS = ["original", "Brighten-20", "Brighten-40", "Brighten-80", "Darken", "Emboss", "Frost-1", "Frost-3",
         "Grayscale", "Hcontrast", "Invert", "Monochrome", "Sepia", "Sharpen", "Soften"]

# Run in the page once it has loaded: every image, then every link opened
# (a picture through an image element, as file:// allows; a fragment must
# name an element of the page).
CHECK = r"""
(async () => {
  const problems = [], opened = [];
  const images = Array.from(document.images);
  for (const img of images) {
    const src = img.getAttribute('src');
    try { await img.decode(); } catch (e) {}
    if (!img.complete || img.naturalWidth === 0) {
      problems.push('the image ' + src + ' does not load');
    } else if (img.naturalWidth !== Number(img.getAttribute('width')) ||
               img.naturalHeight !== Number(img.getAttribute('height'))) {
      problems.push('the image ' + src + ' is ' + img.naturalWidth + ' x ' + img.naturalHeight +
                    ', the page says ' + img.getAttribute('width') + ' x ' + img.getAttribute('height'));
    }
    if (!img.getAttribute('alt')) problems.push('the image ' + src + ' has no alt text');
  }
  const links = Array.from(document.links);
  for (const a of links) {
    const href = a.getAttribute('href');
    if (href.startsWith('#')) {
      if (!document.getElementById(href.slice(1))) problems.push('the link ' + href + ' names no part of the page');
      continue;
    }
    const picture = new Image();
    picture.src = a.href;
    try {
      await picture.decode();
      opened.push([href, picture.naturalWidth, picture.naturalHeight]);
    } catch (e) {
      problems.push('the link ' + href + ' is not a picture the browser opens');
    }
  }
  return {title: document.title, text: document.body.innerText, images: images.length,
          links: links.length, opened: opened, problems: problems};
})()
"""

# Where things are: the box of an element, in the viewport, after it is
# scrolled into view.
BOX = r"""
((selector) => {
  const e = document.querySelector(selector);
  if (!e) return null;
  e.scrollIntoView({block: 'center'});
  const r = e.getBoundingClientRect();
  return {x: r.left, y: r.top, width: r.width, height: r.height};
})
"""

# What the before-and-after view shows at a share of its width.
SHOWN_AT = r"""
((share) => {
  const stage = document.getElementById('stage');
  stage.scrollIntoView({block: 'center'});
  const r = stage.getBoundingClientRect();
  const e = document.elementFromPoint(r.left + r.width * share, r.top + r.height / 2);
  return e && e.tagName === 'IMG' ? e.getAttribute('src') : (e ? e.tagName + '.' + e.className : 'nothing');
})
"""

deadline = time.monotonic() + TIME_LIMIT


class Failed(Exception):
    pass


def left():
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        raise Failed("out of time (%d s)" % TIME_LIMIT)
    return remaining


class DevTools:
    """The browser's DevTools protocol over its pipe: JSON messages, each
    ended by a NUL byte; commands are answered by id, events come between."""

    def __init__(self, commands, answers):
        self.commands, self.answers = commands, answers
        self.pending = b""
        self.events = []
        self.last_id = 0

    def _receive(self):
        while b"\0" not in self.pending:
            ready, _, _ = select.select([self.answers], [], [], left())
            if not ready:
                continue
            chunk = os.read(self.answers, 1 << 16)
            if not chunk:
                raise Failed("the browser closed its DevTools pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            _, ready, _ = select.select([], [self.commands], [], left())
            if ready:
                data = data[os.write(self.commands, data):]
        while True:
            answer = self._receive()
            if answer.get("id") == self.last_id:
                if "error" in answer:
                    raise Failed("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._receive())


def start_browser(work):
    browser = shutil.which("chromium")
    if not browser:
        raise Failed("chromium is not on PATH (scripts/install-deps.sh installs Debian's package)")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "--hide-scrollbars", "--force-color-profile=srgb"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # the sandbox refuses to run as root
    # The browser reads commands on its descriptor 3 and answers on 4: the
    # pipes' ends are put there by bash (dash takes one digit only), from
    # numbers clear of both.
    commands_read, commands = os.pipe()
    answers, answers_write = os.pipe()
    high = [fcntl_dup(fd) for fd in (commands_read, answers_write)]
    for fd in (commands_read, answers_write):
        os.close(fd)
    log = open(os.path.join(work, "chromium.log"), "wb")
    process = subprocess.Popen(
        ["/bin/bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (high[0], high[1], high[0], high[1]), browser]
        + flags + ["about:blank"],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=high)
    for fd in high:
        os.close(fd)
    return process, DevTools(commands, answers)


def fcntl_dup(fd):
    import fcntl
    return fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)




class Page:
    """One tab: its session, and the page's own requests that failed."""

    def __init__(self, devtools):
        self.devtools = devtools
        target = devtools.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = devtools.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.send(domain + ".enable")

    def send(self, method, params=None):
        return self.devtools.send(method, params, self.session)

    def evaluate(self, expression, wait=False):
        answer = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": wait,
                                                "returnByValue": True})
        if "exceptionDetails" in answer:
            raise Failed("the page failed: %s\n%s" % (json.dumps(answer["exceptionDetails"]), expression[:200]))
        return answer["result"].get("value")

    def open(self, url, width, height, mobile):
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1,
                                                         "mobile": mobile})
        navigated = self.send("Page.navigate", {"url": url})
        if navigated.get("errorText"):
            raise Failed("%s: %s" % (url, navigated["errorText"]))
        self.devtools.wait_for("Page.loadEventFired", self.session)

    def failed_requests(self):
        failed = []
        for event in list(self.devtools.events):
            if event.get("sessionId") == self.session and event.get("method") == "Network.loadingFailed":
                failed.append(event["params"].get("errorText", "?"))
                self.devtools.events.remove(event)
        return failed

    def box(self, selector):
        box = self.evaluate("(%s)(%s)" % (BOX, json.dumps(selector)))
        if not box:
            raise Failed("no %s on the page" % selector)
        return box

    def click(self, selector):
        b = self.box(selector)
        self.mouse(b["x"] + b["width"] / 2, b["y"] + b["height"] / 2)

    def mouse(self, x, y, to=None):
        self.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        self.send("Input.dispatchMouseEvent", {"type": "mousePressed", "x": x, "y": y, "button": "left",
                                               "clickCount": 1})
        if to is not None:
            self.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": to, "y": y, "button": "left",
                                                   "buttons": 1})
            x = to
        self.send("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": x, "y": y, "button": "left",
                                               "clickCount": 1})

    def key(self, key):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "text": key if kind == "keyDown" else "",
                                                 "code": "Key" + key.upper(),
                                                 "windowsVirtualKeyCode": ord(key.upper())})

    def shown_at(self, share):
        return self.evaluate("(%s)(%s)" % (SHOWN_AT, share))

    def screenshot(self, path, width, whole=True):
        height = self.evaluate("document.documentElement.scrollHeight") if whole else None
        # A photograph's screenshots are kept small as JPEG, others as PNG.
        params = {"format": "jpeg", "quality": 85} if path.endswith(".jpg") else {"format": "png"}
        if whole:
            params.update({"captureBeyondViewport": True,
                           "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
        data = self.send("Page.captureScreenshot", params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def make_gallery(pixhost, library, picture, gallery, extra=()):
    made = subprocess.run([pixhost, "--library", library, *extra, "gallery", picture, gallery], capture_output=True,
                          timeout=left())
    if made.returncode != 0:
        raise Failed("pixhost gallery: status %d\n%s" % (made.returncode, made.stderr.decode(errors="replace")))


def file_url(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def check_controls(page, problems, at):
    """The before-and-after view: what it shows after each control."""
    def expect(share, src, after_what):
        shown = page.shown_at(share)
        if shown != src:
            problems.append("%s: after %s the view shows %s at %d%% of its width, not %s" %
                            (at, after_what, shown, share * 100, src))

    page.box("#stage")
    first = STEPS[1] + "-crop-1.png"
    expect(0.25, "original-crop-1.png", "loading")
    expect(0.75, first, "loading")
    page.click("#toggle")
    expect(0.75, "original-crop-1.png", "a click on the button")
    page.key("b")
    expect(0.25, first, "the key B")
    b = page.box("#stage")
    page.mouse(b["x"] + b["width"] * 0.9, b["y"] + b["height"] / 2, to=b["x"] + b["width"] * 0.4)
    expect(0.3, "original-crop-1.png", "a drag to 40%")
    expect(0.5, first, "a drag to 40%")
    page.click('.chip[data-file="Sepia"]')
    expect(0.5, "Sepia-crop-1.png", "a click on Sepia")
    if page.evaluate("document.querySelectorAll('.spot').length") >= 2:
        page.click('.spot[data-region="2"]')
        expect(0.3, "original-crop-2.png", "a click on region 2")
        expect(0.5, "Sepia-crop-2.png", "a click on region 2")
    else:
        problems.append("%s: fewer than two regions to pick on a %d x %d photograph" % (at, WIDTH, HEIGHT))


def check(pixhost, library, make_pictures, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    name = "a & b #1.jpg"  # a name the page and its URL have to escape
    picture = os.path.join(work, name)
    subprocess.run([make_pictures, "photo-jpeg", str(WIDTH), str(HEIGHT), "baseline", picture], check=True,
                   timeout=left())
    gallery = os.path.join(work, "gallery")
    make_gallery(pixhost, library, picture, gallery, SWEEPS)

    problems = []

    def visit(page, width):
        at = "%d px" % width
        found = page.evaluate(CHECK, wait=True)
        problems.extend("%s: %s" % (at, p) for p in found["problems"])
        problems.extend("%s: a request failed: %s" % (at, e) for e in page.failed_requests())
        # A card for each step, each with its preview, the two pictures of
        # the view and the map of the regions; a link from each preview and
        # to the view from each result.
        if found["images"] != len(STEPS) + 3:
            problems.append("%s: %d images on the page" % (at, found["images"]))
        if found["links"] != 2 * len(STEPS) - 1:
            problems.append("%s: %d links on the page" % (at, found["links"]))
        for href, w, h in found["opened"]:
            if (w, h) != (WIDTH, HEIGHT):
                problems.append("%s: the link %s opens a picture of %d x %d" % (at, href, w, h))
        if found["title"] != "pixwash gallery of " + name:
            problems.append("%s: the title is %r" % (at, found["title"]))
        for words in ["%d \u00d7 %d pixels" % (WIDTH, HEIGHT), "Brighten 20", "Frost 3", "old photograph tones",
                      "decoded once"]:
            if words not in found["text"]:
                problems.append("%s: the page does not say %r" % (at, words))
        wide = page.evaluate("Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
        if wide > width:
            problems.append("%s: the page is %d px wide" % (at, wide))
        page.screenshot(os.path.join(work, "gallery-%d.png" % width), width)
        check_controls(page, problems, at)

    at_both_widths(work, gallery, visit)
    if problems:
        raise Failed("\n".join(problems))
    print("the page's images load and its links open at 1400 and 400 px, the view switches; screenshots in " + work)


def screenshots(pixhost, library, picture, prefix, first_screen=None):
    extension = ".jpg" if prefix.endswith(".jpg") else ".png"
    prefix = prefix[:-4] if prefix.endswith((".jpg", ".png")) else prefix
    work = prefix + ".work"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    gallery = os.path.join(work, "gallery")
    make_gallery(pixhost, library, picture, gallery)
    def visit(page, width):
        page.evaluate(CHECK, wait=True)  # every picture loaded
        page.screenshot("%s-%d%s" % (prefix, width, extension), width)
        if width == 1400 and first_screen:
            page.evaluate("window.scrollTo(0, 0)")
            page.screenshot(first_screen, width, whole=False)

    at_both_widths(work, gallery, visit)
    shutil.rmtree(work, ignore_errors=True)


def at_both_widths(work, gallery, visit):
    """Opens the gallery's page from its file in one browser, at 1400
    pixels wide as on a laptop and at 400 as on a phone, and calls
    visit(page, width) at each."""
    process, devtools = start_browser(work)
    try:
        page = Page(devtools)
        for width, mobile in ((1400, False), (400, True)):
            page.open(file_url(os.path.join(gallery, "index.html")), width, 900, mobile)
            visit(page, width)
        try:
            devtools.send("Browser.close")
        except Failed:
            pass
    finally:
        stop_browser(process)


def stop_browser(process):
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    args = sys.argv[1:]
    if len(args) in (5, 6) and args[0] == "--screenshots":
        work = os.path.dirname(os.path.abspath(args[4]))
        run, params = screenshots, args[1:]
    elif len(args) == 4:
        work = args[3]
        run, params = check, args
    else:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(*params)
    except (Failed, subprocess.SubprocessError, OSError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        log = os.path.join(work, "chromium.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                print("chromium's output:\n" + f.read()[-4000:], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
