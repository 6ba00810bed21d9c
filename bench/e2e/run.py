#!/usr/bin/python3
"""pixhost end to end, against the picture tools people use.

    run.py --pixhost PATH [--work DIR] [--update-docs FILE]

Runs pixhost and its peers (vips, ImageMagick, GraphicsMagick, Pillow) on
the same made-up photographs, on the same cores, beside an earlier pixhost
(built from BENCH_E2E_BASELINE into WORK/baseline, once per commit) and the
libjpeg floor (bench/e2e/jpeg_floor.c: a JPEG decoded and encoded again
with pixhost's libjpeg calls and nothing else), and writes to
WORK/results.md one Markdown table of wall time, CPU time (user + system),
peak memory and output size, and two tables of goals, each goal with its
figure and whether it is met. A case that this pixhost cannot do (a format
it does not read or write, a picture larger than it takes) is reported,
never fatal. With --update-docs, the tables also replace what stands
between the markers

    <!-- bench-e2e:begin -->         and  <!-- bench-e2e:end -->
    <!-- bench-e2e-limits:begin -->  and  <!-- bench-e2e-limits:end -->
    <!-- bench-e2e-formats:begin --> and  <!-- bench-e2e-formats:end -->

in FILE (added at its end where missing). The pictures are drawn or made
once into WORK/pictures and kept.

Settings, from the environment:
  BENCH_E2E_RUNS      runs of each small case, the median reported (default 3)
  BENCH_E2E_BIG_RUNS  runs of 8000², 16000² and the gallery (default 1)
  BENCH_E2E_CPUS      the cores every command is held to (default 0-3)
  BENCH_E2E_CASES     a comma-separated choice of cases (default: all; see --list)
  BENCH_E2E_QUICK=1   one run of everything, on smaller pictures where a case
                      is large (4000² for 16000², 12 MP for the 48 MP gallery,
                      10000² for the 100000² gradient): a few minutes
  BENCH_E2E_HUGE=1    also the 100000² gradient (about 40 GB of pixels;
                      without it, and without QUICK, the case is left out)
  BENCH_E2E_BASELINE  the earlier pixhost's commit (default: the one named
                      below as BASELINE), "none" to leave it out
  JOBS                parallel jobs of the baseline's build (default 6)
"""

import argparse
import datetime
import hashlib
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
ROOT = os.path.dirname(os.path.dirname(HERE))

# The pixhost that the goals are measured against: main before pictures
# streamed and before TIFF's siblings came in.
BASELINE = "50e0980c30cef396e9bcc0b5378483f3170569fa"

VIPS = "/usr/bin/vips"
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
GM = "/usr/bin/gm"
PYTHON = "/usr/bin/python3"
PILLOW = os.path.join(HERE, "pillow_filter.py")
CC = "/usr/bin/cc"
CWEBP = "/usr/bin/cwebp"
HEIF_ENC = "/usr/bin/heif-enc"
# What the gradient's commands may map: far above what the case allows to be
# resident (256 MB), far below the picture's 40 GB.
GRADIENT_ADDRESS_SPACE = 8 << 30
# glibc's malloc on transparent huge pages (madvise), for the floor's second run.
HUGE_PAGES = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}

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
    """One command of a case. make(out) gives its argv.

    role names the row for the goals ("pixhost", "baseline", "vips",
    "floor", ...); one_core holds it to the first of the cores; keep is
    "bytes" or "pixels" for a row whose output is compared with another's
    (its digest kept from the first run)."""

    def __init__(self, tool, ran, make, env=None, expect=None, role=None, one_core=False, keep=None):
        self.tool, self.ran, self.make, self.env = tool, ran, make, env or {}
        self.expect = expect  # out -> the paths it must have written, when not the case's
        self.role, self.one_core, self.keep = role, one_core, keep
        self.results = []
        self.failure = None
        self.output_bytes = None
        self.digest = None


def not_available(tool, ran, why, role=None):
    r = Row(tool, ran, None, role=role)
    r.failure = why if why.startswith("n/a") else "n/a: " + why
    return r


class Case:
    def __init__(self, key, title, pictures, big, rows, expect, goals=(), group=None):
        self.key, self.title, self.pictures, self.big, self.rows = key, title, pictures, big, rows
        self.expect = expect  # out -> list of paths that must exist afterwards
        # (goal, case -> (figure, met)) where met is True, False or None (n/a)
        self.goals, self.group = list(goals), group
        self.runner = None  # a case that measures itself: runner(case, cpu_spec, runs)

    def row(self, role):
        return next((r for r in self.rows if r.role == role), None)


def output_size(paths):
    total = 0
    for p in paths:
        if os.path.isdir(p):
            for d, _, files in os.walk(p):
                total += sum(os.path.getsize(os.path.join(d, f)) for f in files)
        else:
            total += os.path.getsize(p)
    return total


def baseline_row(base, ran, make, **kw):
    """The earlier pixhost's row: make(pixhost) gives the row's make."""
    if base.px is None:
        return not_available(base.tool, ran, base.failure, role="baseline")
    return Row(base.tool, ran, make(base.px), role="baseline", **kw)


def single_rows(px, op, src, ext, mat, policy, threads_too, vips_one=True, base=None, keep=None, magick=True):
    """The rows of one picture through Invert or Sepia: threads_too adds
    ImageMagick and GraphicsMagick on one thread, vips_one vips on one,
    base the earlier pixhost; magick=False leaves out all but pixhost and
    vips."""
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

    rows = [Row("pixhost", f"`pixhost {filt}`", lambda out: [px, filt, src, out], role="pixhost", keep=keep)]
    if base:
        rows.append(baseline_row(base, f"`pixhost {filt}`", lambda b: lambda out: [b, filt, src, out], keep=keep))
    rows.append(Row("vips", vips_op[1], vips, role="vips"))
    if vips_one:
        rows.append(Row("vips, `VIPS_CONCURRENCY=1`", vips_op[1], vips, env={"VIPS_CONCURRENCY": "1"}))
    if not magick:
        return rows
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


def gallery_rows(px, src, base=None):
    steps = "; ".join(f'{px} {" ".join(f)} {src} OUT/{f[0]}.jpg || exit 1' for f in GALLERY_FILTERS)
    rows = [Row("pixhost gallery", "`pixhost gallery IN OUTDIR`", lambda out: [px, "gallery", src, out], role="pixhost")]
    if base:
        rows.append(baseline_row(base, "`pixhost gallery IN OUTDIR`", lambda b: lambda out: [b, "gallery", src, out]))
    return rows + [
        Row("pixhost, the 11 filters in turn", "`pixhost FILTER [ARG] IN OUT` once for each filter",
            lambda out: ["/bin/sh", "-c", steps.replace("OUT", out)],
            expect=lambda out: [os.path.join(out, f[0] + ".jpg") for f in GALLERY_FILTERS]),
    ]


# ---------------------------------------------------------------- the goals

def med(r, i):
    if r is None or not r.results or r.results[0][i] is None:
        return None
    return statistics.median(x[i] for x in r.results)


def wall_of(r):
    return med(r, 0)


def peak_of(r):
    return med(r, 2)


def missing(case, *roles):
    """Why a goal over these rows has no figure, or None."""
    for role in roles:
        r = case.row(role)
        if r is None:
            return "n/a"
        if not r.results:
            why = r.failure or "not run"
            if why.startswith("n/a"):
                return why
            return f"n/a ({r.tool}: {why if len(why) < 100 else why[:99] + '…'})"
    return None


def figure(why, text, met):
    return (why, None) if why else (text, met)


def wall_ratio(num, den, limit, den_name, best_of=()):
    """Goal: num's wall ≤ limit × den's (den the fastest of best_of when given)."""
    def check(case):
        roles = best_of or (den,)
        ran = [case.row(r) for r in roles if case.row(r) is not None and case.row(r).results]
        why = missing(case, num) or (None if ran else missing(case, *roles))
        if why:
            return why, None
        d = min(ran, key=wall_of)
        a, b = wall_of(case.row(num)), wall_of(d)
        return f"{a / b:.2f} × {den_name} ({fmt_s(a)} s ÷ {fmt_s(b)} s{', ' + d.tool if best_of else ''})", \
            a <= limit * b
    return check


def peak_within(role, limit_bytes):
    def check(case):
        why = missing(case, role)
        peak = peak_of(case.row(role)) if not why else 0
        return figure(why, f"{fmt_mb(peak)} MB (≤ {fmt_mb(limit_bytes)} MB)", peak <= limit_bytes)
    return check


def no_larger(role, than):
    def check(case):
        why = missing(case, role, than)
        if why:
            return why, None
        a, b = case.row(role).output_bytes, case.row(than).output_bytes
        return f"{a / 1e6:.2f} MB against {b / 1e6:.2f} MB", a <= b
    return check


def same_output(role, than, what):
    def check(case):
        why = missing(case, role, than)
        if why:
            return why, None
        same = case.row(role).digest == case.row(than).digest
        return (f"the same {what}" if same else f"{what} differ"), same
    return check


def ran_at_all(role):
    def check(case):
        why = missing(case, role)
        return figure(why, "done", True)
    return check


# ---------------------------------------------------------------- the cases

def vips_mask(work, name, rows, scale):
    path = os.path.join(work, name + ".mat")
    with open(path, "w") as f:
        f.write(f"3 3 {scale} 0\n" + "\n".join(rows) + "\n")
    return path


def png_filter_rows(px, src, filt, work, base, huge_args=()):
    """pixhost, the earlier pixhost and vips, one PNG through one filter."""
    masks = {"Sharpen": ("`vips conv` of a 3×3 sharpening mask",
                         vips_mask(work, "sharpen", ["-1 -1 -1", "-1 17 -1", "-1 -1 -1"], 9)),
             "Soften": ("`vips conv` of a 3×3 mean", vips_mask(work, "soften", ["1 1 1"] * 3, 9))}
    if filt == "Invert":
        vips = Row("vips", "`vips invert`", lambda out: [VIPS, "invert", src, out], role="vips")
    else:
        ran, mask = masks[filt]
        vips = Row("vips", ran, lambda out: [VIPS, "conv", src, out, mask, "--precision", "integer"], role="vips")
    args = list(huge_args)
    ran = f"`pixhost {' '.join([filt] + args)}`"
    rows = [Row("pixhost", ran, lambda out: [px, filt] + args + [src, out], role="pixhost", keep="pixels")]
    if base:
        rows.append(baseline_row(base, ran, lambda b: lambda out: [b, filt] + args + [src, out], keep="pixels"))
    return rows + [vips]


def format_rows(px, src, ext, base, pillow_ok):
    """One picture of a new format through Invert, every tool on one core."""
    opts = ["--quality", "90"] if ext == ".webp" else []
    vips_out = {".jpg": VIPS_JPEG, ".webp": "[Q=90]", ".tif": "[compression=deflate,predictor=horizontal]"}[ext]
    if src.endswith(".tif"):  # 16 bits a sample in, 8 out, as pixhost writes it
        vips_ran = "`vips linear` (a negation, to 8 bits)"
        vips = lambda out: [VIPS, "linear", src, out + vips_out, f" {-1 / 257!r}", "255", "--uchar"]  # noqa: E731
    else:
        vips_ran = "`vips invert`"
        vips = lambda out: [VIPS, "invert", src, out + vips_out]  # noqa: E731
    rows = [Row("pixhost", "`pixhost Invert`", lambda out: [px, "Invert"] + opts + [src, out], role="pixhost",
                one_core=True)]
    if base:
        rows.append(baseline_row(base, "`pixhost Invert`", lambda b: lambda out: [b, "Invert"] + opts + [src, out],
                                 one_core=True))
    rows.append(Row("vips, `VIPS_CONCURRENCY=1`", vips_ran, vips, env={"VIPS_CONCURRENCY": "1"}, role="vips1",
                    one_core=True))
    if pillow_ok is True:
        rows.append(Row("Pillow", "`ImageOps.invert`", lambda out: [PYTHON, PILLOW, "invert", src, out],
                        role="pillow", one_core=True))
    else:
        rows.append(not_available("Pillow", "`ImageOps.invert`", pillow_ok, role="pillow"))
    return rows


def python_rows():
    names = [("apply-empty-Invert", "`pixwash.apply` Invert, on `pixwash.empty`"),
             ("apply-c-Invert", "`pixwash.apply` Invert, on a C-contiguous RGBA array"),
             ("apply-empty-Soften", "`pixwash.apply` Soften, on `pixwash.empty`"),
             ("apply-c-Soften", "`pixwash.apply` Soften, on a C-contiguous RGBA array"),
             ("image-Soften", "`pixwash.filter_image` Soften"),
             ("pillow-soften", "`image.filter(ImageFilter.BoxBlur(1))`"),
             ("image-Sepia", "`pixwash.filter_image` Sepia"),
             ("pillow-sepia", "`image.convert(\"RGB\", matrix)` (Sepia's 3×3)"),
             ("image-Invert", "`pixwash.filter_image` Invert"),
             ("pillow-invert", "`ImageOps.invert(image)`")]
    return [Row("Pillow" if key.startswith("pillow") else "pixwash", ran, None, role=key) for key, ran in names]


def run_python(case, cpu_spec, photo, stage, runs):
    """The Python timings, all in one process held to the cores."""
    if not stage or not os.path.isdir(stage):
        for r in case.rows:
            r.failure = "n/a: no Python package (--python-stage)"
        return
    env = dict(os.environ, PYTHONPATH=stage)
    done = subprocess.run(["taskset", "-c", cpu_spec, PYTHON, os.path.join(HERE, "python_cases.py"), photo,
                           str(runs)], env=env, capture_output=True, text=True)
    got = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        got[key] = float(value)
    last = [line for line in done.stderr.splitlines() if line.strip()]
    for r in case.rows:
        if r.role in got:
            r.results.append((got[r.role], None, None))
            print(f"  python {r.role}: {got[r.role] * 1000:.1f} ms", file=sys.stderr, flush=True)
        else:
            r.failure = "failed: " + (last[-1] if last else f"exit status {done.returncode}")


def build_cases(px, pics, work, has_batch, ncpu, base, tools, pictures, quick, huge, stage):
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

    big_png = "png4k" if quick else "png16k"
    _, bw, bh, big_rel = sets[big_png][0]
    big_src = p(big_rel)
    big_title = f"{bw}² PNG → PNG"
    gallery_set = "photo12" if quick else "photo48"
    _, gw, gh, gallery_rel = sets[gallery_set][0]
    gradient = pictures["gradient"]
    side = gradient.side
    limits = "limits"

    jpeg_rows = single_rows(px, "invert", photo12, ".jpg", mat, policy, True, base=base, keep="bytes")
    floor = tools.get("jpeg_floor", "not built")
    floor_ran = "`jpeg_floor` (decode + encode with pixhost's libjpeg calls, no filter)"
    if isinstance(floor, str) and os.path.isabs(floor):
        jpeg_rows[2:2] = [Row("libjpeg floor", floor_ran, lambda out: [floor, photo12, out], role="floor"),
                          Row("libjpeg floor, huge pages", floor_ran + ", `glibc.malloc.hugetlb=1`",
                              lambda out: [floor, photo12, out], env=HUGE_PAGES, role="floor-huge")]
    else:
        jpeg_rows[2:2] = [not_available("libjpeg floor", floor_ran, floor, role="floor")]

    cases = [
        Case("jpeg-invert", "12 MP JPEG → JPEG, Invert", ["photo12"], False, jpeg_rows, file_out,
             [("≤ 0.75 × the decode+encode floor (the faster of it with and without huge pages)",
               wall_ratio("pixhost", None, 0.75, "the floor", best_of=("floor", "floor-huge"))),
              ("the same bytes as before", same_output("pixhost", "baseline", "bytes"))], limits),
        Case("jpeg-sepia", "12 MP JPEG → JPEG, Sepia", ["photo12"], False,
             single_rows(px, "sepia", photo12, ".jpg", mat, policy, True, base=base), file_out),
        Case("jpeg-png", "12 MP JPEG → PNG, Invert", ["photo12"], False,
             single_rows(px, "invert", photo12, ".png", mat, policy, False, base=base), file_out,
             [("default level: ≤ 0.5 × the time before", wall_ratio("pixhost", "baseline", 0.5, "before")),
              ("file no larger than before", no_larger("pixhost", "baseline"))], limits),
        Case("png8k", "8000² PNG → PNG, Invert", ["png8k"], True,
             single_rows(px, "invert", p(sets["png8k"][0][3]), ".png", mat, policy, False), file_out),
    ]
    for filt, key in (("Invert", "png16k"), ("Sharpen", "png16k-sharpen"), ("Soften", "png16k-soften")):
        rows = png_filter_rows(px, big_src, filt, work, base)
        if filt == "Invert":
            rows += single_rows(px, "invert", big_src, ".png", mat, policy, False, False)[2:]
        cases.append(Case(key, f"{big_title}, {filt}", [big_png], True, rows, file_out,
                          [("peak ≤ 150 MB", peak_within("pixhost", 150e6)),
                           ("wall ≤ 0.4 × vips", wall_ratio("pixhost", "vips", 0.4, "vips")),
                           ("file no larger than before", no_larger("pixhost", "baseline")),
                           ("the pixels unchanged", same_output("pixhost", "baseline", "pixels"))], limits))
    huge_args = ["--max-pixels", str(side * side)]
    grows = png_filter_rows(px, gradient.path, "Invert", work, base, huge_args)
    for r in grows:
        r.keep = None
    grows = [r for r in grows if r.role != "vips"]
    if gradient.failure:
        grows = [not_available(r.tool, r.ran, gradient.failure, role=r.role) for r in grows]
    cases += [
        Case("gradient", f"{side}² PNG of a smooth gradient → PNG, Invert", ["gradient"], True, grows, file_out,
             [("done within 256 MB", peak_within("pixhost", 256e6))], limits),
        Case("small", "100 small JPEGs (0.3–1 MP) → JPEG, Invert", ["small100"], False,
             batch_rows(px, has_batch, small, ncpu, policy), batch_out(small)),
        Case("photos20", "20 JPEGs of 12 MP → JPEG, Invert", ["photos20"], False,
             batch_rows(px, has_batch, photos, ncpu, None), batch_out(photos)),
        Case("gallery", f"gallery of a {gw * gh // 10**6} MP JPEG", [gallery_set], True,
             gallery_rows(px, p(gallery_rel), base), lambda out: [os.path.join(out, "index.html")],
             [(f"peak ≤ 2 × the decoded picture (4 × {gw} × {gh} bytes)", peak_within("pixhost", 8 * gw * gh)),
              ("no slower than before", wall_ratio("pixhost", "baseline", 1.0, "before"))], limits),
    ]
    py = Case("python", "Python, 12 MP", ["photo12"], False, python_rows(), None,
              [("`apply` Invert on a C-contiguous array ≤ 1.5 × on `pixwash.empty`",
                wall_ratio("apply-c-Invert", "apply-empty-Invert", 1.5, "on `empty`")),
               ("`apply` Soften on a C-contiguous array ≤ 1.5 × on `pixwash.empty`",
                wall_ratio("apply-c-Soften", "apply-empty-Soften", 1.5, "on `empty`")),
               ("`filter_image` Soften ≤ 0.5 × Pillow's BoxBlur(1)",
                wall_ratio("image-Soften", "pillow-soften", 0.5, "Pillow")),
               ("`filter_image` Sepia ≤ 0.5 × Pillow's matrix convert",
                wall_ratio("image-Sepia", "pillow-sepia", 0.5, "Pillow")),
               ("`filter_image` Invert ≤ 1.0 × Pillow's `ImageOps.invert`",
                wall_ratio("image-Invert", "pillow-invert", 1.0, "Pillow"))], limits)
    py.runner = lambda case, cpu_spec, runs: run_python(case, cpu_spec, photo12, stage, runs)
    cases.append(py)
    for key, title, name, ext in (("tiff16", "12 MP TIFF, 16 bits a sample → TIFF, Invert", "tiff16", ".tif"),
                                  ("webp", "12 MP WebP → WebP, Invert", "webp12", ".webp"),
                                  ("heic", "12 MP HEIC → JPEG, Invert", "heic12", ".jpg")):
        made = pictures[name]
        rows = format_rows(px, made.path, ext, base, made.pillow)
        if made.failure:
            rows = [not_available(r.tool, r.ran, made.failure, role=r.role) for r in rows]
        cases.append(Case(key, title, [name], False, rows, file_out,
                          [("pixhost no slower than vips on one thread (one core each)",
                            wall_ratio("pixhost", "vips1", 1.0, "vips"))], "formats"))
    for c in cases:
        c.cwd = small_dir if c.key == "small" else photos_dir if c.key == "photos20" else work
        ext = ".png" if c.key.startswith(("png", "gradient")) or c.key == "jpeg-png" else \
            {"tiff16": ".tif", "webp": ".webp"}.get(c.key, ".jpg")
        for r in c.rows:
            r.ext = ext
            r.batch = c.key in ("small", "photos20", "gallery")
    if not huge and not quick:
        for r in cases[[c.key for c in cases].index("gradient")].rows:
            r.failure = r.failure or "n/a: not run (BENCH_E2E_HUGE=1 runs it)"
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


# ---------------------------------------------------------------- what the cases need

class Baseline:
    """The earlier pixhost: px its path, or None with failure saying why."""

    def __init__(self, commit, px=None, failure=None):
        self.commit, self.px, self.failure = commit, px, failure
        self.tool = f"pixhost {commit[:7]} (before)" if commit else "pixhost before"


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True, text=True)


def build_baseline(work):
    """Builds pixhost (Linux release) from BENCH_E2E_BASELINE into
    WORK/baseline/COMMIT, once: the tree from git archive, the build with
    cmake."""
    want = os.environ.get("BENCH_E2E_BASELINE", BASELINE)
    if want in ("", "none"):
        return Baseline("", failure="not asked for (BENCH_E2E_BASELINE=none)")
    found = git("rev-parse", "--verify", "--quiet", want + "^{commit}")
    if found.returncode != 0:
        return Baseline(want, failure=f"no commit {want} in {ROOT}")
    commit = found.stdout.strip()
    home = os.path.join(work, "baseline", commit[:12])
    px, stamp = os.path.join(home, "dist", "pixhost"), os.path.join(home, "built")
    if os.path.exists(stamp):
        return Baseline(commit, px)
    print(f"building pixhost {commit[:12]} into {home}", file=sys.stderr, flush=True)
    src, build, log = os.path.join(home, "src"), os.path.join(home, "build"), os.path.join(home, "build.log")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(src)
    jobs = os.environ.get("JOBS", "6")
    with open(log, "wb") as out:
        steps = [["/bin/sh", "-c", f'git -C "{ROOT}" archive {commit} | tar -x -C "{src}"'],
                 ["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                  "-DPIXWASH_DIST_DIR=" + os.path.join(home, "dist")],
                 ["cmake", "--build", build, "-j" + jobs, "--target", "pixhost", "pixwash"]]
        for step in steps:
            if subprocess.run(step, stdout=out, stderr=out, stdin=subprocess.DEVNULL).returncode != 0:
                break
    if not os.path.exists(px):
        return Baseline(commit, failure=f"its build failed ({log})")
    if subprocess.run([px, "Invert", "--help"], capture_output=True).returncode != 0:
        return Baseline(commit, failure=f"it does not run ({px} --help fails)")
    with open(stamp, "w") as f:
        f.write(commit + "\n")
    return Baseline(commit, px)


def build_tools(work):
    """The floor and the gradient writer, compiled into WORK/tools when their
    sources are newer: name -> path, or the reason there is none."""
    tools = {}
    d = os.path.join(work, "tools")
    os.makedirs(d, exist_ok=True)
    for name, lib in (("jpeg_floor", "-ljpeg"), ("make_gradient", "-lpng")):
        src, exe = os.path.join(HERE, name + ".c"), os.path.join(d, name)
        if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
            done = subprocess.run([CC, "-O2", "-std=c99", src, "-o", exe + ".tmp", lib], capture_output=True, text=True)
            if done.returncode != 0:
                last = [line for line in done.stderr.splitlines() if line.strip()]
                tools[name] = f"{name} does not build: " + (last[-1] if last else "cc failed")
                continue
            os.replace(exe + ".tmp", exe)
        tools[name] = exe
    return tools


class Made:
    """A picture made from another with the tools of other projects (or the
    gradient writer): path, and failure once making it failed."""

    def __init__(self, path, steps, pillow=True, side=None):
        self.path, self.steps, self.pillow, self.side = path, steps, pillow, side
        self.failure = None

    def make(self):
        if os.path.exists(self.path) or self.failure:
            return
        print(f"making {os.path.basename(self.path)}", file=sys.stderr, flush=True)
        tmp = os.path.join(os.path.dirname(self.path), "tmp-" + os.path.basename(self.path))
        for step in self.steps(tmp):
            if isinstance(step, str):  # a tool that is missing
                self.failure = step
                return
            done = subprocess.run(step, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if done.returncode != 0 or not os.path.exists(tmp):
                last = [line for line in (done.stderr + done.stdout).splitlines() if line.strip()]
                self.failure = f"n/a: {os.path.basename(step[0])} failed: " + (last[-1] if last else "no output")
                return
        os.replace(tmp, self.path)


def made_pictures(pics, tools, quick):
    photo12 = os.path.join(pics, make_pictures.pictures()["photo12"][0][3])
    v = make_pictures.VERSION

    def need(tool):
        return tool if os.path.exists(tool) else f"n/a: {tool} is not installed"

    def heic(tmp):
        return [[need(HEIF_ENC), "-q", "90", photo12, "-o", tmp]] if os.path.exists(HEIF_ENC) else [need(HEIF_ENC)]

    try:
        import pillow_heif
        pillow_heic = bool(pillow_heif)
    except ImportError:
        pillow_heic = "Pillow reads no HEIC here (no pillow_heif)"
    side = 10000 if quick else 100000
    gradient = tools.get("make_gradient", "not built")
    return {
        "tiff16": Made(os.path.join(pics, f"photo12-16bit-v{v}.tif"), lambda tmp: [
            [VIPS, "colourspace", photo12, tmp + "[compression=deflate,predictor=horizontal]", "rgb16"]]),
        "webp12": Made(os.path.join(pics, f"photo12-v{v}.webp"), lambda tmp: [
            [need(CWEBP), "-quiet", "-q", "90", photo12, "-o", tmp] if os.path.exists(CWEBP) else need(CWEBP)]),
        "heic12": Made(os.path.join(pics, f"photo12-v{v}.heic"), heic, pillow=pillow_heic),
        "gradient": Made(os.path.join(pics, f"gradient{side}.png"), lambda tmp: [
            [gradient, str(side), str(side), tmp] if os.path.isabs(gradient) else "n/a: " + gradient], side=side),
    }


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
    return f"{v:.4f}" if v < 0.1 else f"{v:.2f}" if v < 10 else f"{v:.1f}" if v < 100 else f"{v:.0f}"


def fmt_mb(v):
    mb = v / 1e6
    return f"{mb:.1f}" if mb < 100 else f"{mb:.0f}"


def runs_text(n):
    return "one run" if n == 1 else f"the median of {n} runs"


def how_often(cases, runs, big_runs):
    short = {"png8k": "8000²", "png16k": "the large PNG", "png16k-sharpen": None, "png16k-soften": None,
             "gradient": "the gradient", "gallery": "the gallery"}
    big = [short[c.key] for c in cases if c.big and short[c.key]]
    if not big or big_runs == runs:
        return f"{runs_text(runs).capitalize()} of each case"
    if len(big) == len([c for c in cases if c.big]) == len(cases):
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
            wall, cpu, peak = wall_of(r), med(r, 1), peak_of(r)
            if ref is None and i == 0:
                ref = wall
            ratio = f"{wall / ref:.2f}" if ref else ""
            size = fmt_mb(r.output_bytes) if r.output_bytes is not None else ""
            cpu = fmt_s(cpu) if cpu is not None else ""
            peak = fmt_mb(peak) if peak is not None else ""
            wall = fmt_s(wall)
            lines.append(f"| {name} | {r.tool} | {r.ran} | {wall} | {cpu} | {peak} | {size} | {ratio} |")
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
        "- vips writes PNG without row filters by default, hence its larger and faster PNG files. "
        "For Sharpen and Soften it runs `vips conv` with a 3 × 3 integer mask: the same amount of "
        "work, not the same pixels.",
        "- \"before\": an earlier pixhost, built from its commit with the same compiler and "
        "libraries. The libjpeg floor is `bench/e2e/jpeg_floor.c`: the same libjpeg calls and "
        "settings as pixhost's JPEG path (the whole picture decoded into 4-byte rows, the islow "
        "DCT, quality 90, 4:2:0, standard tables), no filter; \"huge pages\" runs it with "
        "`GLIBC_TUNABLES=glibc.malloc.hugetlb=1`.",
        "- TIFF (16 bits a sample in, 8 out, Deflate with the horizontal predictor), WebP "
        "(quality 90) and HEIC (in; JPEG out) run every command on one core. The pictures are "
        "made from the 12 MP photograph by vips, cwebp and heif-enc.",
        "- Python: the median of several calls in one process, after one to warm up; the "
        "photograph decoded beforehand.",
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


GROUPS = [("limits", "Goals: pictures of any size, overlap, PNG levels, Python without copies",
           "Ratios are of figures of the same run; \"before\" is the earlier pixhost of the table above."),
          ("formats", "Goals: TIFF, WebP and HEIF",
           "Every command here is held to one core, vips with `VIPS_CONCURRENCY=1`.")]


def goal_table(cases, group):
    lines = ["| case | goal | figure | met |", "|---|---|---|---|"]
    for c in cases:
        if c.group != group:
            continue
        for i, (goal, check) in enumerate(c.goals):
            got, met = check(c)
            met = "n/a" if met is None else "yes" if met else "no"
            lines.append(f"| {c.title if i == 0 else ''} | {goal} | {got.replace('|', chr(92) + '|')} | {met} |")
    return lines if len(lines) > 2 else []


def update_docs(path, blocks):
    """blocks: (marker name, heading or None, text); each text replaces what
    stands between its markers, or goes (after its heading) at the end."""
    with open(path) as f:
        doc = f.read()
    for name, heading, text in blocks:
        begin, end = f"<!-- {name}:begin -->", f"<!-- {name}:end -->"
        block = f"{begin}\n{text.rstrip()}\n{end}"
        if begin in doc and end in doc:
            head, rest = doc.split(begin, 1)
            _, tail = rest.split(end, 1)
            doc = head + block + tail
        else:
            doc = doc.rstrip() + (f"\n\n{heading}" if heading else "") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(doc)


# ---------------------------------------------------------------- running

def digest(paths, kind):
    """sha256 of the files' bytes, or of the pictures' decoded pixels."""
    h = hashlib.sha256()
    for path in paths:
        if kind == "pixels":
            from PIL import Image
            Image.MAX_IMAGE_PIXELS = None
            with Image.open(path) as im:
                h.update(im.mode.encode() + repr(im.size).encode())
                h.update(im.tobytes())
        else:
            with open(path, "rb") as f:
                while block := f.read(1 << 24):
                    h.update(block)
    return h.hexdigest()


def picture_files(name, pics, made):
    if name in made:
        return [made[name].path] if os.path.exists(made[name].path) else []
    return [os.path.join(pics, f[3]) for f in make_pictures.pictures()[name]]


def run_case(c, n, cpu_spec, one_core, out_root, log, stats, base_env):
    for run in range(n):
        for r in c.rows:
            if r.make is None or r.failure:
                continue
            shutil.rmtree(out_root, ignore_errors=True)
            os.makedirs(out_root)
            out = out_root if r.batch else os.path.join(out_root, "out" + r.ext)
            if c.key == "gallery":
                out = os.path.join(out_root, "gallery")
                if r.role not in ("pixhost", "baseline"):
                    os.makedirs(out)
            argv = ["taskset", "-c", one_core if r.one_core else cpu_spec] + r.make(out)
            if c.key == "gradient":
                # A pixhost that holds the picture whole is refused its 40 GB
                # at once, instead of taking the machine's memory.
                argv = ["prlimit", f"--as={GRADIENT_ADDRESS_SPACE}", "--"] + argv
            env = dict(base_env, **r.env)
            status, wall, cpu, peak = measure(argv, env, c.cwd, log, stats)
            expect = r.expect or c.expect
            missing_files = [p for p in expect(out) if not os.path.exists(p)]
            if status != 0 or missing_files:
                with open(log, errors="replace") as fh:
                    last = [line for line in fh.read().splitlines() if line.strip()]
                why = last[-1] if last else (f"exit status {status}" if status else f"no {missing_files[0]}")
                r.failure = "failed: " + why.replace("|", "\\|")[:160]
                print(f"  {c.key} {r.tool}: {r.failure}", file=sys.stderr, flush=True)
                continue
            r.results.append((wall, cpu, peak))
            r.output_bytes = output_size(expect(out) if c.key != "gallery" else [out])
            if r.keep and r.digest is None:
                r.digest = digest(expect(out), r.keep)
            print(f"  {c.key} run {run + 1}/{n} {r.tool}: {wall:.2f} s wall, {cpu:.2f} s CPU, "
                  f"{peak / 1e6:.0f} MB", file=sys.stderr, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pixhost", required=True)
    ap.add_argument("--work", default="build/bench-e2e")
    ap.add_argument("--python-stage", metavar="DIR", help="the Python package to time (its folder for PYTHONPATH)")
    ap.add_argument("--update-docs", metavar="FILE")
    ap.add_argument("--list", action="store_true", help="the cases, and nothing run")
    args = ap.parse_args()

    quick = os.environ.get("BENCH_E2E_QUICK", "") not in ("", "0")
    huge = os.environ.get("BENCH_E2E_HUGE", "") not in ("", "0")
    runs = int(os.environ.get("BENCH_E2E_RUNS", "1" if quick else "3"))
    big_runs = int(os.environ.get("BENCH_E2E_BIG_RUNS", "1"))
    wanted = [c for c in os.environ.get("BENCH_E2E_CASES", "").split(",") if c]
    usable = os.sched_getaffinity(0)
    cpus = parse_cpus(os.environ.get("BENCH_E2E_CPUS", "0-3")) & usable
    if not cpus:
        cpus = usable
    cpu_spec = ",".join(str(c) for c in sorted(cpus))
    one_core = str(min(cpus))
    ncpu = len(cpus)

    px = os.path.abspath(args.pixhost)
    work = os.path.abspath(args.work)
    pics = os.path.join(work, "pictures")
    os.makedirs(pics, exist_ok=True)
    help_text = subprocess.run([px, "--help"], capture_output=True, text=True).stdout
    has_batch = "--out-dir" in help_text
    stage = os.path.abspath(args.python_stage) if args.python_stage else None

    if args.list:
        base, tools = Baseline("", failure="not built for --list"), {}
    else:
        base, tools = build_baseline(work), build_tools(work)
    made = made_pictures(pics, tools, quick)
    cases = build_cases(px, pics, work, has_batch, ncpu, base, tools, made, quick, huge, stage)
    if args.list:
        for c in cases:
            print(f"{c.key:15} {c.title}")
        return 0
    keys = [c.key for c in cases]
    for w in wanted:
        if w not in keys:
            sys.exit(f"run.py: no case {w!r}; the cases: {', '.join(keys)}")
    if wanted:
        cases = [c for c in cases if c.key in wanted]
    elif quick:
        cases = [c for c in cases if c.key != "png8k"]
    if base.failure:
        print(f"the earlier pixhost: {base.failure}", file=sys.stderr)

    started = time.perf_counter()
    need = sorted({s for c in cases for s in c.pictures if s not in made})
    subprocess.run([PYTHON, os.path.join(HERE, "make_pictures.py"), pics, "--only"] + need, check=True)
    for name in sorted({s for c in cases for s in c.pictures if s in made}):
        if name != "gradient" or any(r.make and not r.failure for c in cases if c.key == "gradient" for r in c.rows):
            made[name].make()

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
        for name in c.pictures:
            if name in made and made[name].failure:
                for r in c.rows:
                    r.failure = r.failure or made[name].failure
            for path in picture_files(name, pics, made):  # in the page cache, for every tool alike
                with open(path, "rb") as fh:
                    while fh.read(1 << 24):
                        pass
        if c.runner:
            c.runner(c, cpu_spec, max(3, 5 * runs))
        else:
            run_case(c, n, cpu_spec, one_core, out_root, log, stats, base_env)
        now, before = c.row("pixhost"), c.row("baseline")
        if now and before and now.digest and before.digest:
            same = now.digest == before.digest
            print(f"  {c.key}: {'the same' if same else 'NOT the same'} {now.keep} as {before.tool}",
                  file=sys.stderr, flush=True)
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
        f"\"before\": pixhost built from {base.commit[:12] or 'nothing'}"
        + (f" ({base.failure})" if base.failure else "") + ".",
        "",
        f"{how_often(cases, runs, big_runs)} (the same pictures for every tool, the tools in turn "
        f"within each run); the whole benchmark took {elapsed / 60:.1f} min."
        + (" Quick: smaller pictures where a case is large." if quick else ""),
    ]
    text = "\n".join(table(cases, header) + notes(ncpu, has_batch)) + "\n"
    blocks = [("bench-e2e", "## End to end", text)]
    for group, heading, note in GROUPS:
        lines = goal_table(cases, group)
        if lines:
            blocks.append((f"bench-e2e-{group}", None, "\n".join([f"### {heading}", "", note, ""] + lines) + "\n"))
    whole = "\n".join(b[2] for b in blocks)
    result = os.path.join(work, "results.md")
    with open(result, "w") as f:
        f.write(whole)
    print(whole)
    print(f"written to {result}", file=sys.stderr)
    if args.update_docs:
        update_docs(args.update_docs, blocks)
        print(f"and into {args.update_docs}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
