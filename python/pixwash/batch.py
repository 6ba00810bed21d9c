"""Batches of picture files on a Dask cluster, each picture one task.

:func:`filter_files` is pixhost's ``--out-dir`` batch with the pictures
spread over the workers of a ``dask.distributed`` cluster: the given
``Client``, or a cluster of worker processes on this machine. pixhost
itself plans the batch (``pixhost --plan``), so what is taken, the output
names, what is up to date and what cannot be done are exactly its batch's;
and each task runs pixhost on one picture, so the outputs are its to the
byte:

- Each input is a file or a folder. A folder is walked with its subfolders
  (symbolic links to folders are not followed), its pictures told apart by
  their content; other files in it, the output folder and pixhost's
  temporary files are passed over. A file named as an input is always
  taken, and fails with its reason if it is not a picture.
- The output of a file input is ``OUT_DIR/<its name>``; that of a picture
  under a folder input is ``OUT_DIR/<its path inside the folder>``. It is
  written in the input's format, unless ``format`` (png, jpeg, tiff, bmp or
  pnm) says otherwise; the name's extension is then replaced by .png, .jpg,
  .tif, .bmp or .pnm.
  Two inputs with one output: the second fails, unless both are one file.
- No output ever replaces an input: a batch in which an output would be
  the same file as an input (through links too) is refused, with
  ValueError, before any work.
- The output folder keeps pixhost's record of what it wrote there, the same
  record as pixhost's own batch: an output made from its input as it is,
  the same way, is up to date and skipped; one made otherwise is redone,
  with the reason (``Summary.redone``); a file that pixhost did not write is
  kept and reported as failed (``force=True`` redoes and replaces them).
- A negative ``Brighten`` or ``Darken`` amount is refused, as by pixhost,
  unless ``wrap=True``.
- Each task is pixhost's one-picture form writing the output itself, so an
  existing output is replaced as pixhost replaces it: its mode kept, a
  symbolic link followed (the file it leads to replaced), a read-only one
  refused; pixhost notes it in the record, as its own batch does, just
  before it renames it into place. An output is never half-written, also
  when a worker dies: Dask runs the task again elsewhere, and the temporary
  file the lost attempt left is removed at the end.
- The paths of the plan go to the workers as the system resolves them: a
  relative one is taken from this process's current folder, with its
  ``..`` and links left for the system to follow.

From a shell, against a running scheduler, or on a local cluster::

    python3 -m pixwash.batch [--scheduler ADDRESS] FILTER [ARG] --out-dir DIR IN...

On several machines: start ``dask scheduler`` on one and ``dask worker
ADDRESS`` on each (every machine with this package and pixhost installed,
and the inputs and DIR on a file system they all share, under the same
paths), then run the command above with ``--scheduler ADDRESS``.
"""
from __future__ import annotations

import argparse
import logging
import os
import re
import shutil
import socket
import subprocess
import sys
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional, Union

from . import _locate
from ._lookup import Filter, checked_argument, filter_named

if TYPE_CHECKING:
    from distributed import Client

PathLike = Union[str, "os.PathLike[str]"]

# The formats as pixhost names them.
_FORMAT_WORDS = {"png": "png", "jpeg": "jpeg", "jpg": "jpeg", "tiff": "tiff", "tif": "tiff", "bmp": "bmp",
                 "pnm": "pnm", "ppm": "pnm", "pgm": "pnm", "pam": "pnm"}


@dataclass
class Summary:
    """What a batch did: outputs written and skipped (up to date), and
    inputs that failed, each with its reason (one line that names the
    file), in the order pixhost reports them; of the outputs written, those
    that were there made otherwise, each with its reason ("made by
    Darken -40"); and the files of the folders that are no pictures pixhost
    reads, each with its kind ("GIF", "other")."""

    written: list[Path] = field(default_factory=list)
    skipped: list[Path] = field(default_factory=list)
    failed: list[tuple[Path, str]] = field(default_factory=list)
    redone: list[tuple[Path, str]] = field(default_factory=list)
    passed_over: list[tuple[Path, str]] = field(default_factory=list)

    def __str__(self) -> str:
        return f"{len(self.written)} written, {len(self.skipped)} skipped, {len(self.failed)} failed"


class _Job(NamedTuple):
    """One picture's task: absolute paths, for workers elsewhere."""

    source: str
    output: str
    out_dir: str
    format: str
    filter: str
    argument: Optional[int]
    options: tuple[str, ...]
    pixhost: Optional[str]


class _Plan(NamedTuple):
    """pixhost's plan of a batch, names as it printed them."""

    todo: list[tuple[str, str, str, str]]  # IN, OUT, format ("" when IN is no picture by its first bytes), why redone
    skipped: list[tuple[str, str]]  # IN, OUT
    failed: list[tuple[str, str]]  # the file, the message that names it
    passed: list[tuple[str, str]]  # the file, its kind


def _plan(pixhost: str, inputs: list[str], out_dir: str, f: Filter, argument: int, format: Optional[str],
          force: bool, options: list[str]) -> _Plan:
    """Runs ``pixhost --plan`` with the batch's own command line and reads
    its records (see pixhost's manual). ValueError for what pixhost calls a
    usage error (an output that would replace an input too)."""
    command = [pixhost, "--plan", "--out-dir", out_dir, *(["--format", format] if format else []),
               *(["--force"] if force else []), *options, "--", f.name, *([str(argument)] if f.argument else []),
               *inputs]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    said = [line.removeprefix("pixhost: ") for line in os.fsdecode(done.stderr).splitlines() if line.strip()]
    if done.returncode == 2:
        raise ValueError(said[0] if said else "pixhost refused the batch's command line")
    fields = [os.fsdecode(b) for b in done.stdout.split(b"\0")]
    plan = _Plan([], [], [], [])
    shape = {"todo": (3, plan.todo), "redo": (4, plan.todo), "skip": (2, plan.skipped), "fail": (2, plan.failed),
             "pass": (2, plan.passed)}
    at, good = 0, done.returncode in (0, 1) and fields.pop() == ""
    while good and at < len(fields):
        count, into = shape.get(fields[at], (0, None))
        good = into is not None and at + count < len(fields)
        if good:
            record = tuple(fields[at + 1:at + 1 + count])
            into.append(record + ("",) if fields[at] == "todo" else record)
            at += 1 + count
    if not good or (done.returncode == 1) != bool(plan.failed):
        raise RuntimeError(f"{pixhost} --plan failed (status {done.returncode}): {'; '.join(said) or 'no message'}")
    return plan


def _pixhost_command(pixhost: str) -> list[str]:
    # pixhost dies with the worker's thread that started it, so that a
    # killed worker leaves no pixhost running on.
    setpriv = shutil.which("setpriv")
    return [setpriv, "--pdeathsig", "KILL", "--", pixhost] if setpriv else [pixhost]


def _filter_one(job: _Job) -> tuple[str, str]:
    """The task: pixhost on one picture, writing the output as it writes
    any (a temporary file beside it, renamed into place). ("written", "")
    or ("failed", reason), the reason worded as pixhost's batch words it;
    pixhost's notes go to the worker's standard error."""
    pixhost = job.pixhost or _locate.pixhost()
    if pixhost is None:
        return "failed", f"{job.source}: no pixhost on this worker (install it, or name it with pixhost=)"
    folder = os.path.dirname(job.output)
    try:
        if folder:
            os.makedirs(folder, exist_ok=True)
    except OSError as e:
        return "failed", f"{_printable(job.output)}: cannot make its folder: {e.strerror}"
    # Noted in the output folder's record, as pixhost's batch notes its own.
    command = _pixhost_command(pixhost) + ["--format", job.format, *job.options, "--record-into", job.out_dir,
                                           "--record-as", job.output, "--", job.filter]
    if job.argument is not None:
        command.append(str(job.argument))
    command += [job.source, job.output]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    lines = [line for line in os.fsdecode(done.stderr).splitlines()
             if line.strip() and not line.startswith("Try 'pixhost --help'")]
    if done.returncode == 0:
        for line in lines:
            print(line, file=sys.stderr)
        return "written", ""
    reason = lines[-1] if lines else f"pixhost exited with status {done.returncode}"
    return "failed", reason.removeprefix("pixhost: ")


def _printable(name: str) -> str:
    """A name as pixhost's messages print it: control characters as \\n,
    \\t, \\r, \\e or \\xHH."""
    out = []
    for byte in os.fsencode(name):
        if byte >= 0x20 and byte != 0x7F:
            out.append(bytes([byte]))
        else:
            out.append({0x0A: b"\\n", 0x09: b"\\t", 0x0D: b"\\r", 0x1B: b"\\e"}.get(byte, b"\\x%02x" % byte))
    return os.fsdecode(b"".join(out))


def _machine_tag() -> str:
    """This machine as pixhost's temporary names show it (FNV-1a of its
    name)."""
    h = 2166136261
    for byte in socket.gethostname().encode():
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{h:08x}"


def _process_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False
    try:  # ended, and not yet waited for
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return False


def _remove_stale(folders: list[str]) -> None:
    """Removes the temporary files that pixhost runs of this machine left in
    these folders when they were killed (a lost worker's), as pixhost's own
    batch does."""
    pattern = re.compile(rf"\.pixhost-{_machine_tag()}-([0-9]{{1,10}})-[A-Za-z0-9]{{6}}")
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            found = pattern.fullmatch(name)
            if found and int(found.group(1)) != os.getpid() and _process_gone(int(found.group(1))):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def _show_progress(futures: list, progress: Optional[bool]) -> None:
    from distributed.utils import is_kernel

    notebook = is_kernel()
    if progress is None:
        progress = notebook or sys.stdout.isatty()
    if not progress:
        return
    from distributed import progress as dask_progress

    if notebook:
        try:
            from IPython.display import display

            display(dask_progress(futures, notebook=True, multi=False))
            return
        except ImportError:  # no widgets: the text bar
            pass
    dask_progress(futures, notebook=False, multi=False)


def filter_files(
    inputs: Union[PathLike, Iterable[PathLike]],
    name: str,
    out_dir: PathLike,
    argument: Optional[int] = None,
    *,
    format: Optional[str] = None,
    client: Optional["Client"] = None,
    force: bool = False,
    max_pixels: Optional[int] = None,
    quality: Optional[int] = None,
    png_level: Optional[int] = None,
    auto_orient: bool = False,
    pixhost: Optional[PathLike] = None,
    workers: Optional[int] = None,
    progress: Optional[bool] = None,
    retries: int = 2,
    wrap: bool = False,
) -> Summary:
    """Filters picture files into ``out_dir``, each picture a task on a Dask
    cluster, as ``pixhost --out-dir`` does (see the module's description).

    ``inputs`` is a file or folder, or several. ``name`` and ``argument`` are
    those of :func:`pixwash.apply`. ``format`` is ``"png"``, ``"jpeg"`` or
    ``"bmp"`` for every output, or None for each input's own format.
    ``client`` is a ``distributed.Client``; without one the batch runs on a
    cluster of ``workers`` worker processes on this machine (by default as
    many as Dask deems right), started and stopped by this call.
    ``force`` redoes outputs that are up to date and replaces files that
    pixhost did not write. ``max_pixels``, ``quality``, ``png_level`` and
    ``auto_orient`` are pixhost's ``--max-pixels``, ``--quality``,
    ``--png-level`` and ``--auto-orient``; ``wrap`` is its ``--wrap`` (a
    negative ``Brighten`` or ``Darken`` amount taken with wrap-around).
    ``pixhost`` names the program that plans the batch here and runs on the
    workers (by default this package's own here, and each worker's own
    there: the one of its pixwash package, installed or bundled).
    ``progress`` shows Dask's progress bar (by default in a terminal or a
    notebook). ``retries`` is how often a task that raised runs again.

    Returns a :class:`Summary`. Raises ValueError or TypeError for a bad
    name, argument or option (pixhost's usage errors too, an output that
    would replace an input among them) before any work starts; FileNotFoundError without pixhost, OSError when ``out_dir``
    cannot be made.
    """
    f: Filter = filter_named(name)
    value = checked_argument(f, argument)
    wanted = None
    if format is not None:
        wanted = _FORMAT_WORDS.get(str(format).lower())
        if wanted is None:
            raise ValueError(f"format must be png, jpeg, tiff, bmp or pnm, not {format!r}")
    options: list[str] = []
    if max_pixels is not None:
        if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
            raise ValueError(f"max_pixels must be a whole number of at least 1, not {max_pixels!r}")
        options += ["--max-pixels", str(max_pixels)]
    if quality is not None:
        if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
            raise ValueError(f"quality must be a whole number from 1 to 100, not {quality!r}")
        options += ["--quality", str(quality)]
    if png_level is not None:
        if isinstance(png_level, bool) or not isinstance(png_level, int) or not 0 <= png_level <= 9:
            raise ValueError(f"png_level must be a whole number from 0 to 9, not {png_level!r}")
        options += ["--png-level", str(png_level)]
    if auto_orient:
        options.append("--auto-orient")
    if wrap:
        options.append("--wrap")
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    planner = os.fspath(pixhost) if pixhost is not None else _locate.pixhost()
    if planner is None:
        raise FileNotFoundError("no pixhost to plan the batch (install it, or name it with pixhost=)")

    plan = _plan(planner, [os.fspath(i) for i in inputs], os.fspath(out_dir), f, value, wanted, force, options)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise OSError(e.errno, f"{os.fspath(out_dir)}: cannot make the output folder: {e.strerror}") from None
    summary = Summary(skipped=[Path(out) for _, out in plan.skipped],
                      failed=[(Path(file), message) for file, message in plan.failed],
                      passed_over=[(Path(file), kind) for file, kind in plan.passed])
    run = uuid.uuid4().hex[:12]
    here = os.getcwd()
    # A todo without a format is no picture by its first bytes: pixhost fails
    # on decoding it, before any output is written, whatever the format.
    # Joined to the current folder, not made absolute: that would undo each
    # "..", and the system takes it after the link before it.
    jobs = [_Job(os.path.join(here, source), os.path.join(here, output), os.path.join(here, os.fspath(out_dir)),
                 kind or "png", f.name, value if f.argument else None, tuple(options),
                 os.path.abspath(pixhost) if pixhost is not None else None)
            for source, output, kind, _ in plan.todo]
    if not jobs:
        return summary

    try:
        from distributed import Client, LocalCluster, as_completed
    except ImportError:
        raise ImportError("pixwash.batch needs dask.distributed (Debian's python3-distributed)") from None
    cluster = None
    if client is None:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1 if workers else None, processes=True,
                               dashboard_address=":0", silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        futures = client.map(_filter_one, jobs, key=[f"pixwash-{run}-{i}" for i in range(len(jobs))],
                             pure=False, retries=retries)
        index = {future.key: i for i, future in enumerate(futures)}
        _show_progress(futures, progress)
        outcomes: list[tuple[str, str]] = [("failed", "")] * len(jobs)
        for future in as_completed(futures):
            i = index[future.key]
            try:
                outcomes[i] = future.result()
            except Exception as e:  # the task raised, even after its retries
                outcomes[i] = ("failed", f"{plan.todo[i][0]}: {type(e).__name__}: {e}")
    finally:
        # What attempts on lost workers left behind, on each machine.
        folders = sorted({os.path.dirname(job.output) for job in jobs})
        try:
            client.run(_remove_stale, folders)
        except Exception:  # the cluster is gone: what this machine can do
            pass
        _remove_stale(folders)
        if cluster is not None:
            client.close()
            cluster.close()
    for (source, output, _, why), job, (verdict, reason) in zip(plan.todo, jobs, outcomes):
        if verdict == "written":
            summary.written.append(Path(output))
            if why:
                summary.redone.append((Path(output), why))
        else:
            names = {job.source: source, job.output: output}
            names.update({_printable(given): _printable(planned) for given, planned in list(names.items())})
            summary.failed.append((Path(source), _as_planned(reason, names)))
    return summary


def _as_planned(reason: str, names: dict[str, str]) -> str:
    """A task's reason with the names it was given replaced by those of the
    plan (the longer first, should one hold the other)."""
    pattern = "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True) if n)
    return re.sub(pattern, lambda m: names[m.group(0)], reason)


def _counted(reasons: list[str]) -> list[tuple[str, int]]:
    counts: dict[str, int] = {}
    for r in reasons:
        counts[r] = counts.get(r, 0) + 1
    return list(counts.items())


def _redone_line(redone: list[tuple[Path, str]]) -> str:
    """pixhost's "3 redone: made by Darken -40"."""
    counts = _counted([why for _, why in redone])
    if not counts:
        return ""
    if len(counts) == 1:
        return f"{len(redone)} redone: {counts[0][0]}"
    return f"{len(redone)} redone: " + ", ".join(f"{n} {why}" for why, n in counts)


def _passed_over_line(passed: list[tuple[Path, str]]) -> str:
    """pixhost's "12 passed over: 10 GIF, 2 other"."""
    counts = sorted(_counted([kind for _, kind in passed]), key=lambda c: (c[0] == "other", -c[1], c[0]))
    if not counts:
        return ""
    return f"{len(passed)} passed over: " + ", ".join(f"{n} {kind}" for kind, n in counts)


def main(argv: Optional[list[str]] = None) -> int:
    """``python3 -m pixwash.batch``: 0 when every input was written or
    skipped, 1 when any failed (or the batch could not start), 2 for a
    usage error."""
    parser = argparse.ArgumentParser(
        prog="python3 -m pixwash.batch",
        usage="%(prog)s [OPTIONS] FILTER [ARG] --out-dir DIR IN...",
        description="Applies one pixwash filter to picture files, each a task on a Dask cluster, "
        "through pixhost: the files named, and the pictures in the folders named (walked "
        "recursively), into DIR. An output made the same way from its input as it is now is skipped; "
        "no output ever replaces an input.")
    parser.add_argument("--out-dir", required=True, metavar="DIR", help="the folder of the outputs")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler to run on (default: a local cluster)")
    where.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster")
    parser.add_argument("--format", metavar="FORMAT", help="png, jpeg, tiff, bmp or pnm: every output's format")
    parser.add_argument("--force", action="store_true",
                        help="redo outputs that are up to date, and replace files that pixhost did not write")
    parser.add_argument("--wrap", action="store_true",
                        help="take a negative Brighten or Darken ARG with wrap-around, as the library does")
    parser.add_argument("--max-pixels", type=int, metavar="N", help="refuse pictures of more than N pixels")
    parser.add_argument("--quality", type=int, metavar="N", help="JPEG quality, 1 to 100 (default 90)")
    parser.add_argument("--png-level", type=int, metavar="N",
                        help="PNG compression, 0 (none, fastest) to 9 (smallest), as pixhost's default unless given")
    parser.add_argument("--auto-orient", action="store_true",
                        help="turn each picture the way up its EXIF orientation says")
    parser.add_argument("--pixhost", metavar="PATH", help="pixhost on the workers (default: their own)")
    parser.add_argument("words", nargs="+", metavar="FILTER [ARG] IN", help=argparse.SUPPRESS)
    arguments = parser.parse_intermixed_args(argv)

    def usage(message: str) -> int:
        print(f"pixwash.batch: {message}\nTry 'python3 -m pixwash.batch --help'.", file=sys.stderr)
        return 2

    words = arguments.words
    try:
        f = filter_named(words[0])
    except ValueError as e:
        return usage(str(e))
    argument = None
    if f.argument:
        if len(words) < 2:
            return usage(f"{f.name} needs {f.argument.upper()}, an integer")
        try:
            argument = int(words[1], 10)
        except ValueError:
            return usage(f"{f.name}: {f.argument.upper()} must be a 32-bit integer, not '{words[1]}'")
        words = words[2:]
    else:
        words = words[1:]
    if not words:
        return usage("no IN given")
    client = None
    try:
        if arguments.scheduler:
            from distributed import Client

            # A connection to the scheduler that times out as it closes is
            # told by asyncio as an exception never retrieved, from the
            # client's own thread, into the middle of the report below.
            logging.getLogger("asyncio").setLevel(logging.CRITICAL)
            client = Client(arguments.scheduler)
        summary = filter_files(words, f.name, arguments.out_dir, argument, format=arguments.format, client=client,
                               force=arguments.force, max_pixels=arguments.max_pixels, quality=arguments.quality,
                               png_level=arguments.png_level, auto_orient=arguments.auto_orient,
                               pixhost=arguments.pixhost, workers=arguments.workers, wrap=arguments.wrap)
    except (ValueError, TypeError) as e:
        return usage(str(e))
    except (OSError, RuntimeError) as e:  # no pixhost, no output folder, no scheduler
        print(f"pixwash.batch: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    for _, reason in summary.failed:
        print(f"pixwash.batch: {reason}", file=sys.stderr)
    for line in (_redone_line(summary.redone), _passed_over_line(summary.passed_over)):
        if line:
            print(line, file=sys.stderr)
    print(summary, file=sys.stderr)
    return 1 if summary.failed else 0


if __name__ == "__main__":
    # Run as the module pixwash.batch, not as __main__, so that the tasks
    # name their function and records by a module that workers import.
    from pixwash.batch import main as _main

    sys.exit(_main())
