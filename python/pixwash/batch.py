"""Batches of picture files on a Dask cluster, each picture one task.

:func:`filter_files` does what ``pixhost --out-dir`` does, with the pictures
spread over the workers of a ``dask.distributed`` cluster: the given
``Client``, or a cluster of worker processes on this machine. Each task runs
pixhost itself on one picture, so the outputs are pixhost's to the byte.

- Each input is a file or a folder. A folder is walked recursively and its
  pictures are told apart by their content (the PNG, JPEG and BMP
  signatures); other files in it are passed over silently. A file named
  as an input that is not a picture fails with its reason.
- The output of a file input is ``OUT_DIR/<its name>``; that of a file under
  a folder input is ``OUT_DIR/<its path relative to the folder>``. It is
  written in the input's format, unless ``format`` (png, jpeg or bmp) says
  otherwise; the name's extension is then replaced by .png, .jpg or .bmp.
- An output newer than its input is up to date and skipped (``force=True``
  redoes it).
- pixhost writes each output to a name private to its task, in a folder
  beside the output; the task renames it into place. An output is thus
  never half-written, also when a worker dies: Dask runs the task again
  elsewhere, and what the lost attempt left is removed at the end.

From a shell, against a running scheduler, or on a local cluster::

    python3 -m pixwash.batch [--scheduler ADDRESS] FILTER [ARG] --out-dir DIR IN...

On several machines: start ``dask scheduler`` on one and ``dask worker
ADDRESS`` on each (every machine with this package and pixhost installed,
and the inputs and DIR on a file system they all share, under the same
paths), then run the command above with ``--scheduler ADDRESS``.
"""
from __future__ import annotations

import argparse
import glob
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import uuid
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional, Union

from . import _locate
from ._lookup import Filter, checked_argument, filter_named

if TYPE_CHECKING:
    from distributed import Client

PathLike = Union[str, "os.PathLike[str]"]

# The formats as pixhost names them, and the extension each gives a name.
FORMATS = {"png": ".png", "jpeg": ".jpg", "bmp": ".bmp"}
_FORMAT_WORDS = {"png": "png", "jpeg": "jpeg", "jpg": "jpeg", "bmp": "bmp"}
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PRIVATE = ".pixwash-"
# What a folder may hold besides pictures, passed over silently (a file that
# is gone by the time it is read, a dangling link, included).
_NOT_PICTURES = ("not a PNG, JPEG or BMP picture", "the file is empty", "no such file")


@dataclass
class Summary:
    """What a batch did: outputs written and skipped (up to date), and
    inputs that failed, each with its reason (one line that names the
    file)."""

    written: list[Path] = field(default_factory=list)
    skipped: list[Path] = field(default_factory=list)
    failed: list[tuple[Path, str]] = field(default_factory=list)

    def __str__(self) -> str:
        return f"{len(self.written)} written, {len(self.skipped)} skipped, {len(self.failed)} failed"


class _Job(NamedTuple):
    """One picture's task: absolute paths, for workers elsewhere."""

    source: str
    output: str
    format: str
    filter: str
    argument: Optional[int]
    options: tuple[str, ...]
    pixhost: Optional[str]
    run: str


def picture_format(path: PathLike) -> tuple[Optional[str], str]:
    """The format of a file by its content (``"png"``, ``"jpeg"``, ``"bmp"``)
    and ``""``, or None and the reason it is not a picture."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except FileNotFoundError:
        return None, "no such file"
    except IsADirectoryError:
        return None, "not a regular file"
    except OSError as e:
        return None, f"cannot open: {e.strerror}"
    if head.startswith(_PNG_SIGNATURE):
        return "png", ""
    if head.startswith(b"\xff\xd8\xff"):
        return "jpeg", ""
    if head.startswith(b"BM"):
        return "bmp", ""
    if not head:
        return None, "the file is empty"
    return None, "not a PNG, JPEG or BMP picture"


class _Candidate(NamedTuple):
    shown: Path  # the input as the caller named it
    output: Path
    explicit: bool  # named as an input itself, not found in a folder


def _candidates(inputs: Iterable[PathLike], out_dir: Path, extension: Optional[str]) -> list[_Candidate]:
    """Every file of the inputs, with its output, folders walked in order.
    The output folder and the batches' private folders are not walked."""
    out_real = os.path.realpath(out_dir)

    def output(relative: str) -> Path:
        if extension is not None:
            relative = os.path.splitext(relative)[0] + extension
        return out_dir / relative

    found: list[_Candidate] = []
    for given in inputs:
        top = Path(given)
        if not top.is_dir():
            found.append(_Candidate(top, output(top.name), True))
            continue
        top_real = os.path.realpath(top)
        for folder, subfolders, files in os.walk(top):
            subfolders[:] = sorted(
                s for s in subfolders
                if not s.startswith(_PRIVATE)
                and not (os.path.realpath(os.path.join(folder, s)) == out_real and out_real != top_real))
            for name in sorted(files):
                if name.startswith(".pixhost-"):
                    continue  # pixhost's temporary files
                path = Path(folder) / name
                found.append(_Candidate(path, output(os.path.relpath(path, top)), False))
    return found


def _judge(candidate: _Candidate, wanted: Optional[str], force: bool) -> tuple[str, str, str]:
    """("job", format, ""), ("skipped", "", ""), ("failed", "", reason) or
    ("ignored", "", "") for one candidate."""
    kind, reason = picture_format(candidate.shown)
    if kind is None:
        if candidate.explicit or reason not in _NOT_PICTURES:
            return "failed", "", f"{candidate.shown}: {reason}"
        return "ignored", "", ""
    if not force:
        try:
            if os.stat(candidate.output).st_mtime_ns > os.stat(candidate.shown).st_mtime_ns:
                return "skipped", "", ""
        except OSError:
            pass
    return "job", wanted or kind, ""


def _pixhost_command(pixhost: str) -> list[str]:
    # pixhost dies with the worker's thread that started it, so that a
    # killed worker leaves no pixhost running on.
    setpriv = shutil.which("setpriv")
    return [setpriv, "--pdeathsig", "KILL", "--", pixhost] if setpriv else [pixhost]


def _filter_one(job: _Job) -> tuple[str, str]:
    """The task: pixhost on one picture, to a private name beside the
    output, renamed into place. ("written", "") or ("failed", reason)."""
    pixhost = job.pixhost or _locate.pixhost()
    if pixhost is None:
        return "failed", f"{job.source}: no pixhost on this worker (install it, or name it with pixhost=)"
    folder = os.path.dirname(job.output)
    os.makedirs(folder, exist_ok=True)
    private = tempfile.mkdtemp(prefix=f"{_PRIVATE}{job.run}-", dir=folder)
    try:
        written = os.path.join(private, os.path.basename(job.output))
        command = _pixhost_command(pixhost) + ["--format", job.format, *job.options, "--", job.filter]
        if job.argument is not None:
            command.append(str(job.argument))
        command += [job.source, written]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, errors="replace")
        if done.returncode == 0:
            os.replace(written, job.output)
            return "written", ""
        lines = [line for line in done.stderr.splitlines() if line.strip()]
        reason = lines[0] if lines else f"pixhost exited with status {done.returncode}"
        if reason.startswith("pixhost: "):
            reason = reason[len("pixhost: "):]
        return "failed", reason.replace(written, job.output)
    finally:
        shutil.rmtree(private, ignore_errors=True)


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
    pixhost: Optional[PathLike] = None,
    workers: Optional[int] = None,
    progress: Optional[bool] = None,
    retries: int = 2,
) -> Summary:
    """Filters picture files into ``out_dir``, each picture a task on a Dask
    cluster, as ``pixhost --out-dir`` does (see the module's description).

    ``inputs`` is a file or folder, or several. ``name`` and ``argument`` are
    those of :func:`pixwash.apply`. ``format`` is ``"png"``, ``"jpeg"`` or
    ``"bmp"`` for every output, or None for each input's own format.
    ``client`` is a ``distributed.Client``; without one the batch runs on a
    cluster of ``workers`` worker processes on this machine (by default as
    many as Dask deems right), started and stopped by this call.
    ``force`` redoes outputs that are up to date. ``max_pixels`` and
    ``quality`` are pixhost's ``--max-pixels`` and ``--quality``.
    ``pixhost`` names the program on the workers (by default each worker's
    own: the one of its pixwash package, installed or bundled).
    ``progress`` shows Dask's progress bar (by default in a terminal or a
    notebook). ``retries`` is how often a task that raised runs again.

    Returns a :class:`Summary`. Raises ValueError or TypeError for a bad
    name, argument or option before any work starts.
    """
    f: Filter = filter_named(name)
    value = checked_argument(f, argument)
    wanted = None
    if format is not None:
        wanted = _FORMAT_WORDS.get(str(format).lower())
        if wanted is None:
            raise ValueError(f"format must be png, jpeg or bmp, not {format!r}")
    options: list[str] = []
    if max_pixels is not None:
        if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
            raise ValueError(f"max_pixels must be a whole number of at least 1, not {max_pixels!r}")
        options += ["--max-pixels", str(max_pixels)]
    if quality is not None:
        if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
            raise ValueError(f"quality must be a whole number from 1 to 100, not {quality!r}")
        options += ["--quality", str(quality)]
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    out = Path(out_dir)
    extension = FORMATS[wanted] if wanted else None

    summary = Summary()
    candidates = _candidates(inputs, out, extension)
    with ThreadPoolExecutor(max_workers=16) as pool:
        judged = list(pool.map(lambda c: _judge(c, wanted, force), candidates))
    run = uuid.uuid4().hex[:12]
    jobs: list[_Job] = []
    shown: list[tuple[Path, Path]] = []
    first_of: dict[str, Path] = {}
    for candidate, (verdict, kind, reason) in zip(candidates, judged):
        if verdict == "ignored":
            continue
        if verdict != "failed":
            key = os.path.abspath(candidate.output)
            if key in first_of:
                verdict = "failed"
                reason = f"{candidate.shown}: its output {candidate.output} is also that of {first_of[key]}"
            else:
                first_of[key] = candidate.shown
        if verdict == "failed":
            summary.failed.append((candidate.shown, reason))
        elif verdict == "skipped":
            summary.skipped.append(candidate.output)
        else:
            jobs.append(_Job(os.path.abspath(candidate.shown), os.path.abspath(candidate.output), kind, f.name,
                             value if f.argument else None, tuple(options),
                             os.path.abspath(pixhost) if pixhost is not None else None, run))
            shown.append((candidate.shown, candidate.output))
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
                outcomes[i] = ("failed", f"{shown[i][0]}: {type(e).__name__}: {e}")
    finally:
        if cluster is not None:
            client.close()
            cluster.close()
        # What attempts on lost workers left behind.
        for folder in {os.path.dirname(job.output) for job in jobs}:
            for left in glob.glob(os.path.join(glob.escape(folder), f"{_PRIVATE}{run}-*")):
                shutil.rmtree(left, ignore_errors=True)
    for (source, output), job, (verdict, reason) in zip(shown, jobs, outcomes):
        if verdict == "written":
            summary.written.append(output)
        else:
            summary.failed.append((source, reason.replace(job.source, str(source)).replace(job.output, str(output))))
    summary.failed.sort(key=lambda entry: str(entry[0]))
    return summary


def main(argv: Optional[list[str]] = None) -> int:
    """``python3 -m pixwash.batch``: 0 when every input was written or
    skipped, 1 when any failed, 2 for a usage error."""
    parser = argparse.ArgumentParser(
        prog="python3 -m pixwash.batch",
        usage="%(prog)s [OPTIONS] FILTER [ARG] --out-dir DIR IN...",
        description="Applies one pixwash filter to picture files, each a task on a Dask cluster, "
        "through pixhost: the files named, and the pictures in the folders named (walked "
        "recursively), into DIR. An output newer than its input is skipped.")
    parser.add_argument("--out-dir", required=True, metavar="DIR", help="the folder of the outputs")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler to run on (default: a local cluster)")
    where.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster")
    parser.add_argument("--format", metavar="FORMAT", help="png, jpeg or bmp: every output's format")
    parser.add_argument("--force", action="store_true", help="redo outputs that are up to date")
    parser.add_argument("--max-pixels", type=int, metavar="N", help="refuse pictures of more than N pixels")
    parser.add_argument("--quality", type=int, metavar="N", help="JPEG quality, 1 to 100 (default 90)")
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

            client = Client(arguments.scheduler)
        summary = filter_files(words, f.name, arguments.out_dir, argument, format=arguments.format, client=client,
                               force=arguments.force, max_pixels=arguments.max_pixels, quality=arguments.quality,
                               pixhost=arguments.pixhost, workers=arguments.workers)
    except (ValueError, TypeError) as e:
        return usage(str(e))
    finally:
        if client is not None:
            client.close()
    for _, reason in summary.failed:
        print(f"pixwash.batch: {reason}", file=sys.stderr)
    print(summary, file=sys.stderr)
    return 1 if summary.failed else 0


if __name__ == "__main__":
    # Run as the module pixwash.batch, not as __main__, so that the tasks
    # name their function and records by a module that workers import.
    from pixwash.batch import main as _main

    sys.exit(_main())
