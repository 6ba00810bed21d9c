#!/usr/bin/python3
"""pixhost end to end, against the picture tools people use.

    run.py --pixhost PATH [--work DIR] [--update-docs FILE]

Runs pixhost and its peers (vips, ImageMagick, GraphicsMagick, Pillow) on
the same made-up photographs, on the same cores, and writes one Markdown
table of wall time, CPU time (user + system), peak memory and output size
to WORK/results.md. With --update-docs, the table also replaces what stands
between the markers

    <!-- bench-e2e:begin -->  and  <!-- bench-e2e:end -->

in FILE. The pictures are drawn once into WORK/pictures and kept.

Settings, from the environment:
  BENCH_E2E_RUNS      runs of each small case, the median reported (default 3)
  BENCH_E2E_BIG_RUNS  runs of 8000², 16000² and the gallery (default 1)
  BENCH_E2E_CPUS      the cores every command is held to (default 0-3)
  BENCH_E2E_CASES     a comma-separated choice of cases (default: all; see --list)
  BENCH_E2E_QUICK=1   one run of everything but 16000² (a few minutes)
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import make_pictures  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
BEGIN = "<!-- bench-e2e:begin -->"
END = "<!-- bench-e2e:end -->"

VIPS = "/usr/bin/vips"
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
GM = "/usr/bin/gm"
PYTHON = "/usr/bin/python3"
PILLOW = os.path.join(HERE, "pillow_filter.py")

SEPIA_ROWS = ["0.393 0.769 0.189", "0.349 0.686 0.168", "0.272 0.534 0.131"]
SEPIA_MATRIX = " ".join(SEPIA_ROWS)
# pixhost writes baseline 4:2:0 JPEG at quality 90 with the standard Huffman
# tables; every peer is told to do the same (vips and ImageMagick would
# otherwise drop the chroma subsampling at quality 90).
MAGICK_JPEG = ["-quality", "90", "-sampling-factor", "2x2", "-define", "jpeg:optimize-coding=false"]
VIPS_JPEG = "[Q=90,subsample-mode=on,optimize-coding=false]"

GALLERY_FILTERS = [["Brighten", "60"], ["Darken", "60"], ["Emboss"], ["Frost", "1"], ["Grayscale"],
                   ["Hcontrast"], ["Invert"], ["Monochrome"], ["Sepia"], ["Sharpen"], ["Soften"]]


# ---------------------------------------------------------------- measuring

def tree_rss(root):
    """Resident bytes of root and every process below it, now."""
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * PAGE
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/children") as f:
                    stack.extend(int(x) for x in f.read().split())
        except (OSError, ValueError, IndexError):
            pass
    return total


def measure(argv, env, cwd, log, stats):
    """Runs argv under GNU time; returns (status, wall s, cpu s, peak bytes).

    CPU time is the kernel's account of the command and everything it
    waited for. The largest single process comes from GNU time, whose child
    starts small (a child of this driver would inherit the driver's resident
    size as its high-water mark); processes running side by side (xargs -P,
    worker pools) are added up by sampling the process tree."""
    peak = [0]
    done = threading.Event()
    timed = ["/usr/bin/time", "-o", stats, "-f", "%M"] + argv
    with open(log, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(timed, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=out)

        def sample():
            while not done.wait(0.01):
                peak[0] = max(peak[0], tree_rss(proc.pid))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        done.set()
        sampler.join()
    status = os.waitstatus_to_exitcode(status)
    largest = 0
    with open(stats) as f:
        for line in f:
            if line.strip().isdigit():
                largest = int(line) * 1024
    return status, wall, usage.ru_utime + usage.ru_stime, max(peak[0], largest)


# ---------------------------------------------------------------- the cases

class Row:
    """One command of a case. make(out) gives (argv, extra env, cwd)."""

    def __init__(self, tool, ran, make, env=None, expect=None):
        self.tool, self.ran, self.make, self.env = tool, ran, make, env or {}
        self.expect = expect  # out -> the paths it must have written, when not the case's
        self.results = []
        self.failure = None
        self.output_bytes = None


class Case:
    def __init__(self, key, title, pictures, big, rows, expect):
        self.key, self.title, self.pictures, self.big, self.rows = key, title, pictures, big, rows
        self.expect = expect  # out -> list of paths that must exist afterwards


def output_size(paths):
    total = 0
    for p in paths:
        if os.path.isdir(p):
            for d, _, files in os.walk(p):
                total += sum(os.path.getsize(os.path.join(d, f)) for f in files)
        else:
            total += os.path.getsize(p)
    return total


def single_rows(px, op, src, ext, mat, policy, threads_too, vips_one=True):
    """The rows of one picture through Invert or Sepia: threads_too adds
    ImageMagick and GraphicsMagick on one thread, vips_one vips on one."""
    jpeg = ext == ".jpg"
    filt = "Invert" if op == "invert" else "Sepia"
    vips_op = ([VIPS, "invert", src], "`vips invert`") if op == "invert" else \
        ([VIPS, "recomb", src], "`vips recomb` (Sepia's 3×3)")
    magick_op = ["-negate"] if op == "invert" else ["-color-matrix", SEPIA_MATRIX]
    magick_ran = "`convert -negate`" if op == "invert" else "`convert -color-matrix` (Sepia's 3×3)"
    gm_op = ["-negate"] if op == "invert" else ["-recolor", SEPIA_MATRIX]
    gm_ran = "`gm convert -negate`" if op == "invert" else "`gm convert -recolor` (Sepia's 3×3)"
    pil_ran = "`ImageOps.invert`" if op == "invert" else "`Image.convert` (Sepia's 3×3)"
    jopts = MAGICK_JPEG if jpeg else []

    def vips(out):
        return vips_op[0] + [out + (VIPS_JPEG if jpeg else "")] + ([mat] if op == "sepia" else [])

    rows = [
        Row("pixhost", f"`pixhost {filt}`", lambda out: [px, filt, src, out]),
        Row("vips", vips_op[1], vips),
    ]
    if vips_one:
        rows.append(Row("vips, `VIPS_CONCURRENCY=1`", vips_op[1], vips, env={"VIPS_CONCURRENCY": "1"}))
    rows += [
        Row("ImageMagick", magick_ran, lambda out: [CONVERT, src] + magick_op + jopts + [out],
            env={"MAGICK_CONFIGURE_PATH": policy}),
    ]
    if threads_too:
        rows.append(Row("ImageMagick, 1 thread", magick_ran,
                        lambda out: [CONVERT, src] + magick_op + jopts + [out],
                        env={"MAGICK_CONFIGURE_PATH": policy, "MAGICK_THREAD_LIMIT": "1"}))
    rows.append(Row("GraphicsMagick", gm_ran, lambda out: [GM, "convert", src] + gm_op + jopts + [out]))
    if threads_too:
        rows.append(Row("GraphicsMagick, 1 thread", gm_ran,
                        lambda out: [GM, "convert", src] + gm_op + jopts + [out], env={"OMP_NUM_THREADS": "1"}))
    rows.append(Row("Pillow", pil_ran, lambda out: [PYTHON, PILLOW, op, src, out]))
    return rows


def batch_rows(px, has_batch, files, ncpu, magick_policy):
    """The rows of a folder of JPEGs through Invert (run from the folder)."""
    def sh(script):
        return lambda out: ["/bin/sh", "-c", script.replace("OUT", out), "sh"] + files

    loop = f'for f in "$@"; do {px} Invert "$f" "OUT/$f" || exit 1; done'
    xargs = f'printf "%s\\n" "$@" | xargs -P{ncpu} -I{{}} {px} Invert {{}} OUT/{{}}'
    rows = [
        Row("pixhost, a shell loop", "`for f; do pixhost Invert $f OUT/$f; done`", sh(loop)),
        Row(f"pixhost, xargs -P{ncpu}", f"`xargs -P{ncpu}` of `pixhost Invert IN OUT`", sh(xargs)),
    ]
    if has_batch:
        rows.append(Row("pixhost, batch", "`pixhost Invert --out-dir OUT IN...`",
                        lambda out: [px, "Invert", "--out-dir", out] + files))
    else:
        batch = Row("pixhost, batch", "`pixhost Invert --out-dir OUT IN...`", None)
        batch.failure = "not available: this pixhost's --help offers no --out-dir"
        rows.append(batch)
    if magick_policy:
        vips = f'printf "%s\\n" "$@" | xargs -P{ncpu} -I{{}} {VIPS} invert {{}} "OUT/{{}}{VIPS_JPEG}"'
        rows += [
            Row("ImageMagick", "`mogrify -path OUT -negate`", lambda out: [MOGRIFY, "-path", out, "-negate"] + MAGICK_JPEG + files,
                env={"MAGICK_CONFIGURE_PATH": magick_policy}),
            Row("GraphicsMagick", "`gm mogrify -output-directory OUT -negate`",
                lambda out: [GM, "mogrify", "-output-directory", out, "-negate"] + MAGICK_JPEG + files),
            Row("vips", f"`xargs -P{ncpu}` of `vips invert`", sh(vips)),
            Row("Pillow", f"one script, a pool of {ncpu} processes, `ImageOps.invert`",
                lambda out: [PYTHON, PILLOW, "invert", "--out-dir", out, "--jobs", str(ncpu)] + files),
        ]
    return rows


def gallery_rows(px, src):
    steps = "; ".join(f'{px} {" ".join(f)} {src} OUT/{f[0]}.jpg || exit 1' for f in GALLERY_FILTERS)
    return [
        Row("pixhost gallery", "`pixhost gallery IN OUTDIR`", lambda out: [px, "gallery", src, out]),
        Row("pixhost, the 11 filters in turn", "`pixhost FILTER [ARG] IN OUT` once for each filter",
            lambda out: ["/bin/sh", "-c", steps.replace("OUT", out)],
            expect=lambda out: [os.path.join(out, f[0] + ".jpg") for f in GALLERY_FILTERS]),
    ]


def build_cases(px, pics, work, has_batch, ncpu):
    mat = os.path.join(work, "sepia.mat")
    with open(mat, "w") as f:
        f.write("3 3\n" + "\n".join(SEPIA_ROWS) + "\n")
    policy = write_magick_policy(work)
    p = lambda rel: os.path.join(pics, rel)  # noqa: E731
    sets = make_pictures.pictures()
    photo12 = p(sets["photo12"][0][3])
    small = sorted(os.path.basename(f[3]) for f in sets["small100"])
    small_dir = p(os.path.dirname(sets["small100"][0][3]))
    photos = sorted(os.path.basename(f[3]) for f in sets["photos20"])
    photos_dir = p(os.path.dirname(sets["photos20"][0][3]))
    file_out = lambda out: [out]  # noqa: E731

    def batch_out(names):
        return lambda out: [os.path.join(out, n) for n in names]

    cases = [
        Case("jpeg-invert", "12 MP JPEG → JPEG, Invert", ["photo12"], False,
             single_rows(px, "invert", photo12, ".jpg", mat, policy, True), file_out),
        Case("jpeg-sepia", "12 MP JPEG → JPEG, Sepia", ["photo12"], False,
             single_rows(px, "sepia", photo12, ".jpg", mat, policy, True), file_out),
        Case("jpeg-png", "12 MP JPEG → PNG, Invert", ["photo12"], False,
             single_rows(px, "invert", photo12, ".png", mat, policy, False), file_out),
        Case("png8k", "8000² PNG → PNG, Invert", ["png8k"], True,
             single_rows(px, "invert", p(sets["png8k"][0][3]), ".png", mat, policy, False), file_out),
        Case("png16k", "16000² PNG → PNG, Invert", ["png16k"], True,
             single_rows(px, "invert", p(sets["png16k"][0][3]), ".png", mat, policy, False, False), file_out),
        Case("small", "100 small JPEGs (0.3–1 MP) → JPEG, Invert", ["small100"], False,
             batch_rows(px, has_batch, small, ncpu, policy), batch_out(small)),
        Case("photos20", "20 JPEGs of 12 MP → JPEG, Invert", ["photos20"], False,
             batch_rows(px, has_batch, photos, ncpu, None), batch_out(photos)),
        Case("gallery", "gallery of a 48 MP JPEG", ["photo48"], True,
             gallery_rows(px, p(sets["photo48"][0][3])), lambda out: [os.path.join(out, "index.html")]),
    ]
    for c in cases:
        c.cwd = small_dir if c.key == "small" else photos_dir if c.key == "photos20" else work
        for r in c.rows:
            r.ext = ".png" if c.key.startswith("png") or c.key == "jpeg-png" else ".jpg"
            r.batch = c.key in ("small", "photos20", "gallery")
    return cases


def write_magick_policy(work):
    """ImageMagick's limits, sized to this machine: Debian's own (256 MiB of
    memory, 128 MP, 1 GiB of disk) refuse the 16000² picture and put the
    8000² one in a disk cache."""
    d = os.path.join(work, "magick-policy")
    os.makedirs(d, exist_ok=True)
    mem = machine_memory()
    with open(os.path.join(d, "policy.xml"), "w") as f:
        f.write("<policymap>\n"
                f'  <policy domain="resource" name="memory" value="{mem // 2 // 2**20}MiB"/>\n'
                f'  <policy domain="resource" name="map" value="{mem // 2**20}MiB"/>\n'
                '  <policy domain="resource" name="area" value="4GP"/>\n'
                '  <policy domain="resource" name="width" value="64KP"/>\n'
                '  <policy domain="resource" name="height" value="64KP"/>\n'
                '  <policy domain="resource" name="disk" value="64GiB"/>\n'
                "</policymap>\n")
    return d


# ---------------------------------------------------------------- the machine

def machine_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    return 0


def cpu_model():
    name, family, model = "unknown CPU", None, None
    with open("/proc/cpuinfo") as f:
        for line in f:
            k, _, v = line.partition(":")
            k, v = k.strip(), v.strip()
            if k == "model name":
                name = v
            elif k == "cpu family" and family is None:
                family = v
            elif k == "model" and model is None:
                model = v
            elif not k and name != "unknown CPU":
                break
    return f"{name} (family {family}, model {model})" if family else name


def first_line(argv, pattern=None):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout
    except OSError:
        return "not installed"
    for line in out.splitlines():
        if pattern is None or re.search(pattern, line):
            return line.strip()
    return "unknown"


def versions(px):
    pil = first_line([PYTHON, "-c", "import PIL, sys; print('Pillow', PIL.__version__, 'on Python', sys.version.split()[0])"])
    return [
        first_line([px, "--version"]),
        first_line([VIPS, "--version"]),
        re.sub(r"^Version: ", "", re.sub(r" https?://\S+", "", first_line([CONVERT, "-version"], "^Version"))),
        re.sub(r" https?://\S+", "", first_line([GM, "-version"], "^GraphicsMagick")),
        pil,
    ]


def parse_cpus(listed):
    cpus = set()
    for part in listed.split(","):
        a, _, b = part.partition("-")
        cpus.update(range(int(a), int(b or a) + 1))
    return cpus


# ---------------------------------------------------------------- the table

def fmt_s(v):
    return f"{v:.2f}" if v < 10 else f"{v:.1f}" if v < 100 else f"{v:.0f}"


def fmt_mb(v):
    mb = v / 1e6
    return f"{mb:.1f}" if mb < 100 else f"{mb:.0f}"


def runs_text(n):
    return "one run" if n == 1 else f"the median of {n} runs"


def how_often(cases, runs, big_runs):
    short = {"png8k": "8000²", "png16k": "16000²", "gallery": "the gallery"}
    big = [short[c.key] for c in cases if c.big]
    if not big or big_runs == runs:
        return f"{runs_text(runs).capitalize()} of each case"
    if len(big) == len(cases):
        return f"{runs_text(big_runs).capitalize()} of each case"
    names = big[0] if len(big) == 1 else ", ".join(big[:-1]) + " and " + big[-1]
    return f"{runs_text(runs).capitalize()} of each case, {runs_text(big_runs)} of {names}"


def table(cases, header):
    lines = header + ["",
                      "| case | tool | what it ran | wall s | CPU s | peak MB | output MB | wall ÷ first row |",
                      "|---|---|---|---|---|---|---|---|"]
    for c in cases:
        ref = None
        for i, r in enumerate(c.rows):
            name = c.title if i == 0 else ""
            if r.failure and not r.results:
                lines.append(f"| {name} | {r.tool} | {r.ran} | {r.failure} | | | | |")
                continue
            wall = statistics.median(x[0] for x in r.results)
            cpu = statistics.median(x[1] for x in r.results)
            peak = statistics.median(x[2] for x in r.results)
            if ref is None and i == 0:
                ref = wall
            ratio = f"{wall / ref:.2f}" if ref else ""
            size = fmt_mb(r.output_bytes) if r.output_bytes is not None else ""
            lines.append(f"| {name} | {r.tool} | {r.ran} | {fmt_s(wall)} | {fmt_s(cpu)} | {fmt_mb(peak)} | {size} | {ratio} |")
            if r.failure:
                lines[-1] = lines[-1][:-1] + f" {r.failure} |"
    return lines


def notes(ncpu, has_batch):
    return [
        "",
        "What the peers were told, so that every tool does the same work:",
        "",
        "- JPEG output: quality 90, 4:2:0, standard Huffman tables, as pixhost writes it "
        f"(vips `{VIPS_JPEG}`; ImageMagick and GraphicsMagick `{' '.join(MAGICK_JPEG)}`; "
        "Pillow `quality=90, subsampling=2`). PNG output: each tool's default level and filters.",
        f"- Sepia: the 3 × 3 matrix of pixhost's Sepia ({'; '.join(SEPIA_ROWS)}), capped at 255; "
        "the peers' own sepia effects compute something else.",
        "- ImageMagick runs with its limits raised to the machine (`MAGICK_CONFIGURE_PATH`): Debian's "
        "policy (256 MiB of memory, 128 MP, 1 GiB of disk) refuses the 16000² picture "
        "(\"cache resources exhausted\") and puts the 8000² one in a disk cache. Pillow's "
        "decompression-bomb limit (89 MP, refusing above 179 MP) is lifted in its script.",
        "- \"1 thread\": `MAGICK_THREAD_LIMIT=1` for ImageMagick, `OMP_NUM_THREADS=1` for "
        "GraphicsMagick; `VIPS_CONCURRENCY=1` for vips (its workers; it still reads and writes in "
        "threads of their own, so its CPU time exceeds its wall time; left out at 16000² to "
        "save time). pixhost's one-picture form and Pillow run on one thread.",
        "- vips writes PNG without row filters by default, hence its larger and faster PNG files.",
        f"- Batches run in the pictures' folder, writing into an empty folder; xargs runs {ncpu} commands "
        "at a time. gm mogrify and mogrify go through the files one after another, each picture on all cores."
        + ("" if has_batch else " pixhost's batch (`--out-dir`) is not in this build."),
        "- CPU time is user + system of the command and everything it started. Peak memory is the "
        "largest resident size of any one process (from the kernel), or for commands that run "
        "processes side by side the sum over the process tree sampled every 10 ms, whichever is larger.",
        "- The pictures are made up (smooth light and colour, regions with ragged edges, texture at "
        "pixel scale, sensor noise), written by Pillow: JPEGs at quality 92, 4:2:0; PNGs at level 6. "
        "12 MP is 4000 × 3000, 48 MP 8000 × 6000.",
    ]


def update_docs(path, text):
    with open(path) as f:
        doc = f.read()
    block = f"{BEGIN}\n{text.rstrip()}\n{END}"
    if BEGIN in doc and END in doc:
        head, rest = doc.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        doc = head + block + tail
    else:
        doc = doc.rstrip() + "\n\n## End to end\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(doc)


# ---------------------------------------------------------------- running

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pixhost", required=True)
    ap.add_argument("--work", default="build/bench-e2e")
    ap.add_argument("--update-docs", metavar="FILE")
    ap.add_argument("--list", action="store_true", help="the cases, and nothing run")
    args = ap.parse_args()

    quick = os.environ.get("BENCH_E2E_QUICK", "") not in ("", "0")
    runs = int(os.environ.get("BENCH_E2E_RUNS", "1" if quick else "3"))
    big_runs = int(os.environ.get("BENCH_E2E_BIG_RUNS", "1"))
    wanted = [c for c in os.environ.get("BENCH_E2E_CASES", "").split(",") if c]
    usable = os.sched_getaffinity(0)
    cpus = parse_cpus(os.environ.get("BENCH_E2E_CPUS", "0-3")) & usable
    if not cpus:
        cpus = usable
    cpu_spec = ",".join(str(c) for c in sorted(cpus))
    ncpu = len(cpus)

    px = os.path.abspath(args.pixhost)
    work = os.path.abspath(args.work)
    pics = os.path.join(work, "pictures")
    os.makedirs(pics, exist_ok=True)
    help_text = subprocess.run([px, "--help"], capture_output=True, text=True).stdout
    has_batch = "--out-dir" in help_text

    cases = build_cases(px, pics, work, has_batch, ncpu)
    if args.list:
        for c in cases:
            print(f"{c.key:12} {c.title}")
        return 0
    keys = [c.key for c in cases]
    for w in wanted:
        if w not in keys:
            sys.exit(f"run.py: no case {w!r}; the cases: {', '.join(keys)}")
    if wanted:
        cases = [c for c in cases if c.key in wanted]
    elif quick:
        cases = [c for c in cases if c.key != "png16k"]

    started = time.perf_counter()
    need = sorted({s for c in cases for s in c.pictures})
    subprocess.run([PYTHON, os.path.join(HERE, "make_pictures.py"), pics, "--only"] + need, check=True)

    # Keep this driver (and its sampling) off the measured cores when it can.
    others = usable - cpus
    if others:
        os.sched_setaffinity(0, others)

    out_root = os.path.join(work, "out")
    log = os.path.join(work, "last-command.log")
    stats = os.path.join(work, "last-command.time")
    base_env = dict(os.environ)
    for c in cases:
        n = big_runs if c.big else runs
        for f in c.pictures:  # the inputs in the page cache, for every tool alike
            for seed, w, h, rel in make_pictures.pictures()[f]:
                with open(os.path.join(pics, rel), "rb") as fh:
                    while fh.read(1 << 24):
                        pass
        for run in range(n):
            for r in c.rows:
                if r.make is None or r.failure:
                    continue
                shutil.rmtree(out_root, ignore_errors=True)
                os.makedirs(out_root)
                out = out_root if r.batch else os.path.join(out_root, "out" + r.ext)
                if c.key == "gallery":
                    out = os.path.join(out_root, "gallery")
                    if r.tool != "pixhost gallery":
                        os.makedirs(out)
                argv = ["taskset", "-c", cpu_spec] + r.make(out)
                env = dict(base_env, **r.env)
                status, wall, cpu, peak = measure(argv, env, c.cwd, log, stats)
                expect = r.expect or c.expect
                missing = [p for p in expect(out) if not os.path.exists(p)]
                if status != 0 or missing:
                    with open(log, errors="replace") as fh:
                        last = [l for l in fh.read().splitlines() if l.strip()]
                    why = last[-1] if last else (f"exit status {status}" if status else f"no {missing[0]}")
                    r.failure = "failed: " + why.replace("|", "\\|")[:160]
                    print(f"  {c.key} {r.tool}: {r.failure}", file=sys.stderr, flush=True)
                    continue
                r.results.append((wall, cpu, peak))
                r.output_bytes = output_size(expect(out) if c.key != "gallery" else [out])
                print(f"  {c.key} run {run + 1}/{n} {r.tool}: {wall:.2f} s wall, {cpu:.2f} s CPU, "
                      f"{peak / 1e6:.0f} MB", file=sys.stderr, flush=True)
    shutil.rmtree(out_root, ignore_errors=True)
    elapsed = time.perf_counter() - started

    mem = machine_memory()
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    try:
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    except OSError:
        debian = "Linux"
    header = [
        f"Measured {when} on {cpu_model()}, {ncpu} of its {os.cpu_count()} cores "
        f"(every command held to cores {cpu_spec} by `taskset`), {mem / 2**30:.0f} GiB of memory, "
        f"{debian}, Linux {os.uname().release}.",
        "",
        "Tools: " + "; ".join(versions(px)) + ".",
        "",
        f"{how_often(cases, runs, big_runs)} (the same pictures for every tool, the tools in turn "
        f"within each run); the whole benchmark took {elapsed / 60:.1f} min.",
    ]
    text = "\n".join(table(cases, header) + notes(ncpu, has_batch)) + "\n"
    result = os.path.join(work, "results.md")
    with open(result, "w") as f:
        f.write(text)
    print(text)
    print(f"written to {result}", file=sys.stderr)
    if args.update_docs:
        update_docs(args.update_docs, text)
        print(f"and into {args.update_docs}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
