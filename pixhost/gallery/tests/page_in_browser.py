"""The gallery's page in a real browser.

Draws a photograph, makes its gallery with pixhost, serves the gallery's
folder on localhost and opens index.html in headless Chromium, driven over
its DevTools pipe. Every image of the page must load (naturalWidth > 0, at
the size the page gives it), every link must resolve to a picture of the
input's size, nothing the page asks for may be missing, and the page must
name the input, its size and each filter's time.

    page_in_browser.py PIXHOST LIBRARY MAKE_TEST_PICTURES WORK
"""

import functools
import http.server
import json
import os
import re
import select
import shutil
import subprocess
import sys
import threading
import time

TIME_LIMIT = 120  # seconds for the whole test; each step waits within it
FILTERS = ["Brighten 60", "Darken 60", "Emboss", "Frost 1", "Grayscale", "Hcontrast", "Invert", "Monochrome",
           "Sepia", "Sharpen", "Soften"]
WIDTH, HEIGHT = 640, 480

# Run in the page once it has loaded: every image, then every link fetched
# and decoded as a picture by the browser.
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
  }
  const links = Array.from(document.links);
  for (const a of links) {
    const href = a.getAttribute('href');
    const response = await fetch(a.href);
    if (!response.ok) {
      problems.push('the link ' + href + ' gives ' + response.status);
      continue;
    }
    try {
      const picture = await createImageBitmap(await response.blob());
      opened.push([href, picture.width, picture.height]);
    } catch (e) {
      problems.push('the link ' + href + ' is not a picture the browser reads');
    }
  }
  return {title: document.title, text: document.body.innerText, images: images.length,
          links: links.length, opened: opened, problems: problems};
})()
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


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(folder, requests):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_request(self, code="-", size="-"):
            requests.append((self.path, int(code)))

        def log_message(self, *args):
            pass

    server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(work):
    browser = shutil.which("chromium")
    if not browser:
        raise Failed("chromium is not on PATH (scripts/install-deps.sh installs Debian's package)")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--remote-debugging-pipe"]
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


def check(pixhost, library, make_pictures, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    name = "a & b.jpg"  # a name the page has to escape
    picture = os.path.join(work, name)
    subprocess.run([make_pictures, "photo-jpeg", str(WIDTH), str(HEIGHT), "baseline", picture], check=True,
                   timeout=left())
    gallery = os.path.join(work, "gallery")
    made = subprocess.run([pixhost, "--library", library, "gallery", picture, gallery], capture_output=True,
                          timeout=left())
    if made.returncode != 0:
        raise Failed("pixhost gallery: status %d\n%s" % (made.returncode, made.stderr.decode(errors="replace")))

    requests = []
    server = serve(gallery, requests)
    process, devtools = start_browser(work)
    try:
        target = devtools.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = devtools.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        devtools.send("Page.enable", session=session)
        url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        navigated = devtools.send("Page.navigate", {"url": url}, session)
        if navigated.get("errorText"):
            raise Failed("%s: %s" % (url, navigated["errorText"]))
        devtools.wait_for("Page.loadEventFired", session)
        evaluated = devtools.send("Runtime.evaluate", {"expression": CHECK, "awaitPromise": True,
                                                       "returnByValue": True}, session)
        if "exceptionDetails" in evaluated:
            raise Failed("the check failed in the page: %s" % json.dumps(evaluated["exceptionDetails"]))
        page = evaluated["result"]["value"]
        try:
            devtools.send("Browser.close")
        except Failed:
            pass
    finally:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        server.shutdown()

    problems = list(page["problems"])
    # Twelve previews, each with its crop, the original's crop beside each
    # filter's, and the contact sheet; a link from each preview.
    if page["images"] != 12 * 2 + 11 + 1:
        problems.append("%d images on the page" % page["images"])
    if page["links"] != 12:
        problems.append("%d links on the page" % page["links"])
    for href, width, height in page["opened"]:
        if (width, height) != (WIDTH, HEIGHT):
            problems.append("the link %s opens a picture of %d x %d" % (href, width, height))
    missing = [(path, code) for path, code in requests if code != 200 and path != "/favicon.ico"]
    if missing:
        problems.append("requests that failed: %s" % missing)
    if page["title"] != "pixwash gallery of " + name:
        problems.append("the title is %r" % page["title"])
    if "%s: %d \u00d7 %d pixels" % (name, WIDTH, HEIGHT) not in page["text"]:
        problems.append("the page does not name the input and its size:\n" + page["text"])
    for caption in FILTERS:
        if not re.search(re.escape(caption) + r" \u00b7 \d+(\.\d+)? m?s\b", page["text"]):
            problems.append("no time for %s" % caption)
    if problems:
        raise Failed("\n".join(problems))
    print("the page's %d images load and its %d links open %d x %d pictures" %
          (page["images"], page["links"], WIDTH, HEIGHT))


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    work = sys.argv[4]
    try:
        check(*sys.argv[1:5])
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
