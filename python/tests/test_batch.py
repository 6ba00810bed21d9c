"""pixwash.batch on a local cluster of two worker processes, against
pixhost's one-picture outputs and its own batch."""
from __future__ import annotations

import logging
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from distributed import Client, LocalCluster
from PIL import Image

from helpers import run_pixhost
from pixwash.batch import Summary, filter_files


def cluster() -> LocalCluster:
    return LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                        silence_logs=logging.ERROR)


@pytest.fixture(scope="module")
def client():
    with cluster() as c, Client(c) as client:
        yield client


def picture(path: Path, size=(37, 23), seed=0, mode="RGB") -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    channels = len(mode)
    data = np.random.default_rng(seed).integers(0, 256, (size[1], size[0], channels), dtype=np.uint8)
    Image.fromarray(data, mode).save(path)
    return path


@pytest.fixture
def tree(tmp_path) -> Path:
    """in/ with pictures in three formats at three depths, a note and a
    corrupt picture; extra/ with a picture and a note named as inputs."""
    root = tmp_path
    picture(root / "in/a.png", seed=1)
    picture(root / "in/sub/b.jpg", seed=2)
    picture(root / "in/sub/deep/c.bmp", seed=3, mode="RGBA")
    (root / "in/notes.txt").write_text("not a picture\n")
    good = (root / "in/a.png").read_bytes()
    (root / "in/sub/broken.png").write_bytes(good[: len(good) // 2])
    picture(root / "extra/d.png", seed=4, mode="RGBA")
    (root / "extra/readme.txt").write_text("not a picture either\n")
    return root


def outputs(folder: Path) -> list[Path]:
    """The files under the folder, as paths relative to it, sorted; a
    batch's record and lock left out."""
    return sorted(p.relative_to(folder) for p in folder.rglob("*")
                  if p.is_file() and p.name not in (".pixhost.record", ".pixhost.lock"))


def leftovers(folder: Path) -> list[Path]:
    return [p for p in folder.rglob("*") if p.name.startswith((".pixwash-", ".pixhost-"))]


def expect_pixhost(pixhost: str, tmp: Path, pairs, *filter_words: object) -> None:
    """Each output is the bytes pixhost writes for its input."""
    for source, output in pairs:
        reference = tmp / "reference" / output.name
        reference.parent.mkdir(exist_ok=True)
        run_pixhost(pixhost, *filter_words, source, reference)
        assert output.read_bytes() == reference.read_bytes(), output


def test_a_batch_writes_what_pixhost_writes(client, tree, pixhost) -> None:
    inputs = [tree / "in", tree / "extra/d.png", tree / "extra/readme.txt"]
    out = tree / "out"
    summary = filter_files(inputs, "sepia", out, client=client)
    pairs = [(tree / "in/a.png", out / "a.png"), (tree / "in/sub/b.jpg", out / "sub/b.jpg"),
             (tree / "in/sub/deep/c.bmp", out / "sub/deep/c.bmp"), (tree / "extra/d.png", out / "d.png")]
    assert sorted(summary.written) == sorted(o for _, o in pairs)
    assert summary.skipped == []
    failed = dict(summary.failed)
    assert set(failed) == {tree / "in/sub/broken.png", tree / "extra/readme.txt"}
    assert failed[tree / "in/sub/broken.png"].startswith(f"{tree / 'in/sub/broken.png'}: ")
    assert failed[tree / "extra/readme.txt"] == (f"{tree / 'extra/readme.txt'}: not a picture in a format pixhost "
                                                 "reads (PNG, JPEG, TIFF, WebP, GIF, BMP, PNM, HEIF, AVIF)")
    expect_pixhost(pixhost, tree, pairs, "Sepia")
    assert outputs(out) == sorted(o.relative_to(out) for _, o in pairs)
    assert summary.passed_over == [(tree / "in/notes.txt", "other")]
    assert leftovers(tree) == []

    # Up to date: skipped; an input changed since: redone; forced: all redone.
    again = filter_files(inputs, "Sepia", out, client=client)
    assert again.written == [] and sorted(again.skipped) == sorted(summary.written)
    assert dict(again.failed) == failed
    later = os.stat(out / "a.png").st_mtime_ns + 1_000_000_000
    os.utime(tree / "in/a.png", ns=(later, later))
    redone = filter_files(inputs, "Sepia", out, client=client)
    assert redone.written == [out / "a.png"] and redone.redone == [(out / "a.png", "their input changed")]
    assert sorted(filter_files(inputs, "Sepia", out, client=client, force=True).written) == sorted(summary.written)

    # Another format: the extensions replaced; a negative amount only with wrap.
    with pytest.raises(ValueError, match="Brighten -30 subtracts 30 and wraps dark pixels around to bright"):
        filter_files(tree / "in", "Brighten", tree / "png", -30, format="PNG", client=client)
    assert not (tree / "png").exists()
    png = filter_files(tree / "in", "Brighten", tree / "png", -30, format="PNG", client=client, wrap=True)
    pairs = [(tree / "in/a.png", tree / "png/a.png"), (tree / "in/sub/b.jpg", tree / "png/sub/b.png"),
             (tree / "in/sub/deep/c.bmp", tree / "png/sub/deep/c.png")]
    assert sorted(png.written) == sorted(o for _, o in pairs)
    expect_pixhost(pixhost, tree, pairs, "--wrap", "Brighten", -30)


def kill_one_running_pixhost(workers: set[int]) -> bool:
    """Kills a worker the moment one is seen with pixhost running (or ended,
    not yet reaped) as its child: in the middle of a task, its output not
    renamed yet. False if none was seen."""
    newer = sorted((int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) > min(workers)), reverse=True)
    for pid in newer:  # the newest first: pixhost is started for each task
        try:
            name, fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)
        except (OSError, ValueError):
            continue  # gone meanwhile
        parent = int(fields.split()[1])
        if name.endswith(" (pixhost") and parent in workers:
            os.kill(parent, signal.SIGKILL)
            return True
    return False


def test_a_killed_worker_loses_no_output(tmp_path, pixhost) -> None:
    count = 60
    for i in range(count):
        picture(tmp_path / "in" / f"{i:02}.png", size=(300, 200), seed=i)
    out = tmp_path / "out"
    with cluster() as c, Client(c) as client:
        pids = client.run(os.getpid)
        done: list[Summary] = []
        batch = threading.Thread(target=lambda: done.append(filter_files(tmp_path / "in", "Soften", out,
                                                                         client=client)))
        batch.start()
        # Once an output is written, a worker killed in the middle of a task.
        deadline = time.monotonic() + 120
        while not any(out.glob("*.png")) and time.monotonic() < deadline:
            time.sleep(0.005)
        while not kill_one_running_pixhost(set(pids.values())):
            assert batch.is_alive() and time.monotonic() < deadline, "no worker was caught in the middle of a task"
        written_at_kill = len(list(out.glob("*.png")))
        batch.join(timeout=180)
    assert done, "the batch did not end"
    summary = done[0]
    assert written_at_kill < count
    assert summary.failed == [] and len(summary.written) == count
    expect_pixhost(pixhost, tmp_path, [(tmp_path / "in" / o.name, o) for o in summary.written], "Soften")
    assert leftovers(tmp_path) == []


def test_errors_come_before_any_work(tree) -> None:
    for arguments, error in [(("Sepai",), ValueError), (("Frost",), ValueError), (("Invert", 1), ValueError),
                             (("Invert", None, "gif"), ValueError)]:
        name, argument, format = (*arguments, None, None)[:3]
        with pytest.raises(error):
            filter_files(tree / "in", name, tree / "out", argument, format=format)
    with pytest.raises(ValueError, match="cannot be an IN"):  # pixhost's own refusal
        filter_files("-", "Invert", tree / "out")
    assert not (tree / "out").exists()


def test_the_command_line(client, tree, pixhost) -> None:
    command = [sys.executable, "-m", "pixwash.batch", "--scheduler", client.scheduler.address]
    done = subprocess.run(command + ["--wrap", "Brighten", "-20", "--out-dir", str(tree / "out"), str(tree / "extra/d.png"),
                                     str(tree / "extra/readme.txt")], capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    # The report's own lines, without what the scheduler's client may log
    # as it closes on a loaded machine.
    report = [line for line in done.stderr.splitlines() if line.startswith("pixwash.batch: ") or " written, " in line]
    assert report[-2:] == [f"pixwash.batch: {tree / 'extra/readme.txt'}: not a picture in a format "
                                             "pixhost reads (PNG, JPEG, TIFF, WebP, GIF, BMP, PNM, HEIF, AVIF)",
                                             "1 written, 0 skipped, 1 failed"]
    expect_pixhost(pixhost, tree, [(tree / "extra/d.png", tree / "out/d.png")], "--wrap", "Brighten", -20)
    usage = subprocess.run(command + ["Sepai", "--out-dir", str(tree / "out"), str(tree / "in")],
                           capture_output=True, text=True)
    assert usage.returncode == 2 and "did you mean Sepia?" in usage.stderr


def test_two_inputs_with_one_output(client, tree) -> None:
    """One file named twice is done once; another file with the same output
    fails."""
    picture(tree / "other/d.png", seed=5)
    inputs = [tree / "extra/d.png", tree / "in/../extra/d.png", tree / "other/d.png"]
    summary = filter_files(inputs, "Invert", tree / "out", client=client)
    assert summary.written == [tree / "out/d.png"]
    assert summary.failed == [(inputs[2], f"{inputs[2]}: its output {tree / 'out/d.png'} is also that of {inputs[0]}")]


def test_the_same_as_pixhosts_own_batch(client, tree, pixhost) -> None:
    """The same outputs, byte for byte, and the same report as pixhost's own
    batch from the same inputs, also where a walk of its own would go
    astray: a text that starts like a BMP, a link to a folder, a temporary
    file of pixhost's, one file named twice."""
    (tree / "in/sub/notes.bmp").write_bytes(b"BM: not a picture, though it starts like one")
    (tree / "in/.pixhost-Ab12Cd").write_bytes((tree / "in/a.png").read_bytes())
    (tree / "in/linked").symlink_to(tree / "extra", target_is_directory=True)
    inputs = [tree / "in", tree / "extra/d.png", tree / "in/../extra/d.png"]
    for format in (None, "bmp"):
        ours, theirs = tree / f"ours-{format}", tree / f"theirs-{format}"
        summary = filter_files(inputs, "Emboss", ours, format=format, client=client)
        done = subprocess.run([pixhost, *(["--format", format] if format else []), "Emboss", "--out-dir", theirs,
                               *inputs], capture_output=True, text=True)
        files = outputs(theirs)
        assert len(files) == 4
        assert outputs(ours) == files
        for f in files:
            assert (ours / f).read_bytes() == (theirs / f).read_bytes(), f
        report = done.stderr.splitlines()
        assert report[-1] == str(summary) == "4 written, 0 skipped, 1 failed"
        assert report[-2] == "2 passed over: 2 other"
        assert sorted(report[:-2]) == sorted(f"pixhost: {reason}" for _, reason in summary.failed)
        assert sorted(summary.passed_over) == [(tree / "in/notes.txt", "other"), (tree / "in/sub/notes.bmp", "other")]


def test_an_output_that_is_an_input_is_refused(tree) -> None:
    """The output folder the input folder, or a link to it: refused before
    any work, naming both, nothing written; from the shell, status 2."""
    (tree / "link").symlink_to(tree / "in", target_is_directory=True)
    before = {p: p.read_bytes() for p in (tree / "in").rglob("*") if p.is_file()}
    for out_dir in (tree / "in", tree / "link"):
        with pytest.raises(ValueError, match=f"{out_dir / 'a.png'} would replace the input {tree / 'in/a.png'}"):
            filter_files(tree / "in", "Darken", out_dir, 40)
    done = subprocess.run([sys.executable, "-m", "pixwash.batch", "Invert", "--out-dir", str(tree / "in"),
                           str(tree / "in")], capture_output=True, text=True)
    assert done.returncode == 2 and "an output never replaces an input" in done.stderr
    assert {p: p.read_bytes() for p in (tree / "in").rglob("*") if p.is_file()} == before


def test_one_record_with_pixhosts_batch(client, tree, pixhost) -> None:
    """The Dask batch and pixhost's own keep one record: each trusts what
    the other wrote, both redo what was made otherwise and say why, and
    neither replaces a file of the user's own."""
    out = tree / "out"
    (out / "sub").mkdir(parents=True)
    (out / "sub/b.jpg").write_bytes(b"the user's own")
    first = filter_files(tree / "in", "Darken", out, 40, client=client)
    assert sorted(first.written) == [out / "a.png", out / "sub/deep/c.bmp"]
    assert [file for file, _ in first.failed] == [tree / "in/sub/b.jpg", tree / "in/sub/broken.png"]
    assert "a file that pixhost did not write is in the way" in dict(first.failed)[tree / "in/sub/b.jpg"]
    assert (out / "sub/b.jpg").read_bytes() == b"the user's own"

    done = subprocess.run([pixhost, "Darken", "40", "--out-dir", out, tree / "in"], capture_output=True, text=True)
    assert done.stderr.splitlines()[-1] == "0 written, 2 skipped, 2 failed", done.stderr
    done = subprocess.run([pixhost, "Darken", "20", "--out-dir", out, tree / "in"], capture_output=True, text=True)
    assert done.stderr.splitlines()[-3:] == ["2 redone: made by Darken 40", "1 passed over: 1 other",
                                             "2 written, 0 skipped, 2 failed"]
    again = filter_files(tree / "in", "Darken", out, 20, client=client)
    assert again.written == [] and sorted(again.skipped) == sorted(first.written)
    back = filter_files(tree / "in", "Darken", out, 40, client=client)
    assert sorted(back.redone) == [(out / "a.png", "made by Darken 20"), (out / "sub/deep/c.bmp", "made by Darken 20")]
    expect_pixhost(pixhost, tree, [(tree / "in/a.png", out / "a.png")], "Darken", 40)



def test_outputs_are_replaced_as_pixhost_replaces_them(client, tmp_path, pixhost) -> None:
    """With force, an existing output keeps its mode, a linked one is
    replaced where its link leads, a read-only one fares as in pixhost's
    own batch (refused, unless the user may write anything)."""
    picture(tmp_path / "in/a.png", seed=1)
    picture(tmp_path / "in/b.png", seed=2)
    picture(tmp_path / "in/c.png", seed=3)
    outcomes = []
    for who in ("ours", "theirs"):
        out, kept = tmp_path / who / "out", tmp_path / who / "kept"
        out.mkdir(parents=True)
        kept.mkdir()
        for name in ("a.png", "c.png"):
            (out / name).write_bytes(b"old")
        (kept / "b.png").write_bytes(b"old")
        (out / "b.png").symlink_to(kept / "b.png")
        os.chmod(out / "a.png", 0o600)
        os.chmod(out / "c.png", 0o444)
        if who == "ours":
            summary = filter_files(tmp_path / "in", "Invert", out, client=client, force=True)
            report = sorted(reason for _, reason in summary.failed) + [str(summary)]
        else:
            done = subprocess.run([pixhost, "--force", "Invert", "--out-dir", out, tmp_path / "in"],
                                  capture_output=True, text=True)
            lines = done.stderr.splitlines()
            report = sorted(line.removeprefix("pixhost: ") for line in lines[:-1]) + lines[-1:]
        # The record notes each output as it is on disk once in place (through
        # its link too): the same batch again skips it.
        if who == "ours":
            again = str(filter_files(tmp_path / "in", "Invert", out, client=client))
        else:
            again = subprocess.run([pixhost, "Invert", "--out-dir", out, tmp_path / "in"],
                                   capture_output=True, text=True).stderr.splitlines()[-1]
        outcomes.append((report, os.stat(out / "a.png").st_mode & 0o777, (out / "b.png").is_symlink(),
                         (kept / "b.png").read_bytes(), (out / "c.png").read_bytes(),
                         os.stat(out / "c.png").st_mode & 0o777,
                         [(out / n).read_bytes() for n in ("a.png", "b.png")], again))
        os.chmod(out / "c.png", 0o644)
    ours, theirs = outcomes
    assert ours[1:3] == (0o600, True) and ours[3] != b"old"
    assert ours[7] == theirs[7] and ours[7].startswith("0 written, ") and " 0 skipped" not in ours[7]
    assert [o.replace(str(tmp_path / "ours"), "") for o in ours[0]] == \
        [t.replace(str(tmp_path / "theirs"), "") for t in theirs[0]]
    assert ours[1:6] == theirs[1:6] and ours[6] == theirs[6]
    assert leftovers(tmp_path) == []


def test_paths_as_the_system_resolves_them(client, tmp_path, pixhost) -> None:
    """IN in/sublink/.. with in/sublink a link to elsewhere/deep is
    elsewhere, as pixhost takes it; so is an out-dir through it."""
    picture(tmp_path / "elsewhere/a.png", seed=7)
    picture(tmp_path / "in/a.png", seed=8)
    (tmp_path / "elsewhere/deep").mkdir()
    (tmp_path / "in/sublink").symlink_to("../elsewhere/deep", target_is_directory=True)
    summary = filter_files(f"{tmp_path}/in/sublink/..", "Invert", f"{tmp_path}/in/sublink/../res", client=client)
    assert [str(p) for p in summary.written] == [f"{tmp_path}/in/sublink/../res/a.png"]
    assert not (tmp_path / "in/res").exists()
    expect_pixhost(pixhost, tmp_path, [(tmp_path / "elsewhere/a.png", tmp_path / "elsewhere/res/a.png")], "Invert")


def test_failures_name_relative_inputs_as_given(client, tree, monkeypatch) -> None:
    """Relative inputs: each failure names its input as the plan gives it,
    never by the absolute name its task was given."""
    monkeypatch.chdir(tree)
    summary = filter_files(["in", "extra/readme.txt"], "Invert", "out", client=client, png_level=1,
                           auto_orient=True)
    failed = dict(summary.failed)
    assert sorted(failed) == [Path("extra/readme.txt"), Path("in/sub/broken.png")]
    assert failed[Path("extra/readme.txt")] == "extra/readme.txt: not a picture in a format pixhost reads (PNG, JPEG, TIFF, WebP, GIF, BMP, PNM, HEIF, AVIF)"
    assert failed[Path("in/sub/broken.png")].startswith("in/sub/broken.png: bad PNG")
    assert sorted(summary.written) == sorted(Path(p) for p in ("out/a.png", "out/sub/b.jpg", "out/sub/deep/c.bmp"))
