#!/bin/sh
# win_batch_test.sh WINE-RUN PREFIX PIXHOST.EXE PIXWASH.DLL MAKE_TEST_PICTURES.EXE NATIVE-BUILD WORKDIR
# pixhost.exe's batch form and its OUT under Wine, against the native build:
# - files and a nested folder (Unicode names included) give the native
#   build's outputs, byte for byte, under the same names; so does --format;
#   --plan prints the native build's records;
# - a re-run skips what is done, redoes what its input or argument changed
#   and says why, keeps a file it did not write; --force redoes it all;
# - an output that is an input (the folder itself, a link to it, a hard
#   link) refuses the batch and --plan, naming both, with nothing written;
# - --in-place replaces each picture by the native build's result;
# - a corrupt picture among good ones is named, the others are written,
#   status 1; a budget smaller than every picture still does them all;
# - Ctrl-C in the middle of a batch leaves no temporary file, the outputs
#   written are whole, and a re-run does only the rest;
# - a negative ARG is refused unless --wrap, then is the argument; faults of
#   OUT come before decoding; a read-only OUT is refused and kept;
# - folders deeper than MAX_PATH are walked and written, and an output
#   folder that deep keeps its record.
set -u
run=$1 prefix=$2 exe=$3 dll=$4 tool=$5 native=$6 work=$7
host="$native/pixhost/pixhost"
nlib="$native/pixwash/libpixwash.so"
ntool="$native/pixhost/tests/make_test_pictures"
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
win() { "$run" "$prefix" "$exe" --library "$dll" "$@" </dev/null; }
nat() { "$host" --library "$nlib" "$@" </dev/null; }
last() { tr -d '\r' <"$1" | tail -n 1; }
# check NAME EXPECTED-LAST-LINE ERRFILE
check() {
    if [ "$(last "$3")" = "$2" ]; then ok; else fail "$1: [$(tr -d '\r' <"$3")]"; fi
}

if [ ! -x "$host" ] || [ ! -x "$ntool" ]; then
    fail "no native build at $native to compare with"
    echo "$passed passed, $failed failed"
    exit 1
fi
# One server for the run and the prefix's helper processes, away from this
# script's output (see win_pixhost_test.sh).
WINEPREFIX="$prefix" wineserver -p60 </dev/null >/dev/null 2>&1
"$run" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1

cd "$work" || exit 1
mkdir -p photos/sub/deeper
"$ntool" flat-png 20 10 rgb a.png
"$ntool" photo-jpeg 64 48 baseline photos/x.jpg
"$ntool" photo-jpeg 33 17 progressive "photos/日本 語.jpg"
nat --format bmp Grayscale a.png photos/sub/y.bmp
nat --format png Sepia photos/x.jpg photos/sub/deeper/z
echo "hello" >photos/notes.txt
echo "not a picture" >photos/fake.png

# Files and a folder, as the native build does them.
win Invert --out-dir out a.png photos 2>err
check "batch" "5 written, 0 skipped, 0 failed" err
nat Invert --out-dir nout a.png photos 2>/dev/null
if diff -r -x '.pixhost.*' out nout >/dev/null && [ -f "out/sub/deeper/z" ] && [ -f "out/日本 語.jpg" ]; then ok
else fail "the batch's outputs differ from the native build's: $(diff -rq -x '.pixhost.*' out nout)"; fi
win --format png Invert --out-dir png a.png photos 2>err
check "--format png" "5 written, 0 skipped, 0 failed" err
nat --format png Invert --out-dir npng a.png photos 2>/dev/null
if diff -r -x '.pixhost.*' png npng >/dev/null && [ -f png/sub/y.png ] && [ -f png/sub/deeper/z.png ]; then ok
else fail "--format png: $(diff -rq -x '.pixhost.*' png npng; ls -R png)"; fi

# --plan: the native build's records (the system's separators aside), bytes
# as they are, and nothing made.
win --plan Invert --out-dir planned a.png photos missing.png >plan 2>err
rc=$?
nat --plan Invert --out-dir planned a.png photos missing.png >nplan 2>/dev/null
if [ $rc -eq 1 ] && [ ! -e planned ] && [ -s nplan ] && tr '\\' / <plan | cmp -s - nplan; then ok
else fail "--plan: status $rc, [$(tr '\0' '|' <plan)] against [$(tr '\0' '|' <nplan)], [$(cat err)]"; fi

# A re-run skips, a changed input is redone, --force redoes everything.
win Invert --out-dir out a.png photos 2>err
check "re-run" "0 written, 5 skipped, 0 failed" err
touch -d "+3 seconds" a.png
win Invert --out-dir out a.png photos 2>err
check "re-run after a change" "1 written, 4 skipped, 0 failed" err
if grep -q "^1 redone: their input changed" err; then ok; else fail "the reason to redo: [$(cat err)]"; fi
win Sepia --out-dir redo a.png photos 2>/dev/null
win Invert --out-dir redo a.png photos 2>err
check "another filter" "5 written, 0 skipped, 0 failed" err
if grep -q "^5 redone: made by Sepia" err && diff -r -x '.pixhost.*' redo nout >/dev/null; then ok
else fail "another filter: [$(cat err)]"; fi
win Invert --out-dir redo a.png photos 2>err
check "outputs replaced are up to date" "0 written, 5 skipped, 0 failed" err
echo "the user's own" >out/mine.png && cp a.png mine.png
win Invert --out-dir out mine.png 2>err
if [ $? -eq 1 ] && grep -q "a file that pixhost did not write is in the way" err && [ "$(cat out/mine.png)" = "the user's own" ]
then ok; else fail "a file of the user's own: [$(cat err)]"; fi
rm out/mine.png mine.png
win --force Invert --out-dir out a.png photos 2>err
check "--force" "5 written, 0 skipped, 0 failed" err
if diff -r -x '.pixhost.*' out nout >/dev/null && [ -z "$(find out -name '.pixhost-*')" ]; then ok; else fail "--force: outputs"; fi

# An output that is an input, by any name: refused, naming both, nothing written.
mkdir -p same linkless && cp a.png same/a.png && ln -s same samelink && ln same/a.png linkless/a.png
before=$(ls -la same | md5sum)
for case in "same same same\\a.png same\\a.png" "samelink same samelink\\a.png same\\a.png" \
            "linkless same/a.png linkless\\a.png same/a.png"; do
    set -- $case
    for plan in "" --plan; do
        win $plan Darken 40 --out-dir "$1" "$2" >planned 2>err
        rc=$?
        if [ $rc -eq 2 ] && grep -qF "pixhost: $3 would replace the input $4" err && [ ! -s planned ]; then ok
        else fail "same file ($1 $2 $plan): status $rc, [$(cat err)]"; fi
    done
done
if [ "$(ls -la same | md5sum)" = "$before" ] && [ ! -e linkless/.pixhost.record ] && cmp -s same/a.png a.png; then ok
else fail "a refused batch wrote: $(ls -la same linkless)"; fi

# --in-place: each picture replaced by the native build's result.
mkdir -p inplace/sub && cp a.png inplace/a.png && cp photos/x.jpg inplace/sub/x.jpg
win Invert --in-place inplace 2>err
check "--in-place" "2 written, 0 skipped, 0 failed" err
if cmp -s inplace/a.png nout/a.png && cmp -s inplace/sub/x.jpg nout/x.jpg && [ -z "$(find inplace -name '.pixhost*')" ]
then ok; else fail "--in-place: the pictures"; fi

# A corrupt picture among good ones.
head -c 300 photos/x.jpg >bad.jpg
win --jobs 3 Invert --out-dir mixed a.png bad.jpg photos/x.jpg photos/notes.txt missing.png 2>err
rc=$?
if [ $rc -eq 1 ] && grep -q "pixhost: bad.jpg: " err && grep -q "pixhost: photos/notes.txt: not a picture in a format pixhost reads" err \
    && grep -q "pixhost: missing.png: no such file" err; then ok
else fail "failures: status $rc, [$(cat err)]"; fi
check "failures" "2 written, 0 skipped, 3 failed" err
if cmp -s mixed/a.png nout/a.png && cmp -s mixed/x.jpg nout/x.jpg && [ ! -e mixed/bad.jpg ]; then ok
else fail "the good pictures among the bad"; fi

# A budget smaller than every picture: one at a time, all done.
win --jobs 8 --memory 1K Invert --out-dir small photos 2>err
check "--memory 1K" "4 written, 0 skipped, 0 failed" err

# Ctrl-C in the middle of a batch, then the same command again.
mkdir -p many
"$ntool" photo-jpeg 700 500 baseline one.jpg
i=0
while [ $i -lt 60 ]; do cp one.jpg "many/p$((100 + i)).jpg"; i=$((i + 1)); done
nat Soften one.jpg nsoft.jpg
"$run" "$prefix" "$exe" --library "$dll" --jobs 2 Soften --out-dir stopped many </dev/null 2>err &
pid=$!
n=0 tries=0
while [ $tries -lt 3000 ]; do
    n=$(find stopped -name 'p*.jpg' 2>/dev/null | wc -l)
    [ "$n" -ge 3 ] && [ -n "$(find stopped -name '.pixhost-*' 2>/dev/null)" ] && break
    sleep 0.01
    tries=$((tries + 1))
done
kill -INT $pid
wait $pid
rc=$?
done=$(find stopped -name 'p*.jpg' | wc -l)
# The status of a console break, STATUS_CONTROL_C_EXIT, as Wine passes its low byte.
if [ $rc -eq 58 ] && grep -q "pixhost: interrupted; " err && [ "$done" -ge 3 ] && [ "$done" -lt 60 ]; then ok
else fail "Ctrl-C: status $rc, $done done, [$(cat err)]"; fi
if [ -z "$(find stopped -name '.pixhost-*')" ]; then ok; else fail "Ctrl-C left temporary files"; fi
whole=0
for f in stopped/*.jpg; do cmp -s "$f" nsoft.jpg || whole=1; done
if [ $whole -eq 0 ]; then ok; else fail "Ctrl-C: an output is not whole"; fi
win --jobs 2 Soften --out-dir stopped many 2>err
check "re-run after Ctrl-C" "$((60 - done)) written, $done skipped, 0 failed" err

# A negative ARG only with --wrap; OUT's faults before decoding; a read-only OUT.
win Darken -5 a.png dark.png 2>err
if [ $? -eq 2 ] && grep -q "Darken -5 adds 5 and wraps bright pixels around to dark; use Brighten 5" err && [ ! -e dark.png ]
then ok; else fail "Darken -5 without --wrap: [$(cat err)]"; fi
win --wrap Darken -5 a.png dark.png && nat --wrap Darken -5 a.png ndark.png
if cmp -s dark.png ndark.png; then ok; else fail "Darken -5"; fi
win --wrap Darken -5 --out-dir darkdir a.png 2>/dev/null
if cmp -s darkdir/a.png ndark.png; then ok; else fail "Darken -5 --out-dir"; fi
win Invert bad.jpg no/such/folder/out.png 2>err
if [ $? -eq 1 ] && grep -q "out.png: cannot write" err && ! grep -q "bad.jpg" err; then ok
else fail "a missing folder of OUT: [$(cat err)]"; fi
echo "keep me" >readonly.png && chmod 444 readonly.png
win Invert a.png readonly.png 2>err
if [ $? -eq 1 ] && grep -q "readonly.png: cannot write: " err && [ "$(cat readonly.png)" = "keep me" ]; then ok
else fail "a read-only OUT: [$(cat err)]"; fi
chmod 644 readonly.png
win Invert a.png readonly.png && win Invert a.png readonly.png
if cmp -s readonly.png nout/a.png; then ok; else fail "replacing an OUT twice"; fi

# Folders deeper than MAX_PATH (260 characters), the output folder made
# first: every picture reached and written, as the native build does it.
part=ffffffffffffffffffff
d=deep
i=0
while [ $i -lt 16 ]; do d="$d/$part"; i=$((i + 1)); [ $i -eq 4 ] && mkdir -p "$d" && cp a.png "$d/"; done
mkdir -p "$d" && cp a.png "$d/b.png" && cp photos/x.jpg "$d/x.jpg"
mkdir -p deepout
win Invert --out-dir deepout deep 2>err
check "folders past MAX_PATH" "3 written, 0 skipped, 0 failed" err
nat Invert --out-dir ndeepout deep 2>/dev/null
if [ ${#d} -gt 300 ] && diff -r -x '.pixhost.*' deepout ndeepout >/dev/null && [ -f "deepout/${d#deep/}/x.jpg" ]; then ok
else fail "folders past MAX_PATH: $(diff -rq -x '.pixhost.*' deepout ndeepout)"; fi
win Invert --out-dir deepout deep 2>err
check "folders past MAX_PATH again" "0 written, 3 skipped, 0 failed" err
# An output folder past MAX_PATH, with its record and lock.
win Invert --out-dir "$d/out" a.png 2>err
check "an output folder past MAX_PATH" "1 written, 0 skipped, 0 failed" err
win Invert --out-dir "$d/out" a.png 2>err
check "an output folder past MAX_PATH again" "0 written, 1 skipped, 0 failed" err

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
