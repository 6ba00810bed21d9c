#!/bin/bash
# x_clipboard_test.sh CLIPARG
# The Linux build against a real X clipboard: a private Xvfb server, xclip to
# read the clipboard back; then the errors without a desktop.
set -u
cliparg=$1
. "$(dirname "$0")/x_server.sh"

# expect_clip DESCRIPTION EXPECTED-PRINTF-FORMAT ARGS...
expect_clip() {
    local what=$1 want=$2; shift 2
    printf 'stale' | xclip -selection clipboard -in
    "$cliparg" "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    printf -- "$want" >"$work/want"
    xclip -selection clipboard -out >"$work/got" 2>/dev/null
    if [ $rc -ne 0 ]; then fail "$what: exit $rc: $(cat "$work/err")"; return; fi
    if ! cmp -s "$work/want" "$work/got"; then fail "$what: got [$(od -c "$work/got" | head -3)]"; return; fi
    if [ -s "$work/out" ] || [ -s "$work/err" ]; then fail "$what: printed something"; return; fi
    ok
}

expect_clip "two arguments" 'a bc' a bc
expect_clip "one argument with a space" 'a b' "a b"
expect_clip "an empty argument" 'a  b' a "" b
expect_clip "spaces kept inside" ' a ' " a "
expect_clip "e acute" '\303\251' "é"
expect_clip "emoji" '\360\237\230\200' "😀"
expect_clip "options are text" '-h /? *.txt' -h "/?" "*.txt"

# No arguments: the clipboard holds the empty text.
printf 'stale' | xclip -selection clipboard -in
"$cliparg"; rc=$?
got=$(xclip -selection clipboard -out 2>/dev/null)
if [ $rc -eq 0 ] && [ -z "$got" ]; then ok; else fail "no arguments: exit $rc, clipboard [$got]"; fi

# A failure to place the text is one plain line on standard error and exit
# status 1, with no source position in it.
# expect_failure DESCRIPTION WORDS-OF-THE-MESSAGE COMMAND...
expect_failure() {
    local what=$1 words=$2; shift 2
    "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    if [ $rc -eq 1 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
        grep -qF -- "$words" "$work/err" && ! grep -Eq '[.]cpp:[0-9]+| in .*\(' "$work/err"; then
        ok
    else
        fail "$what: exit $rc, [$(cat "$work/out" "$work/err")]"
    fi
}

expect_failure "no desktop" "cliparg: no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set" \
    env -u DISPLAY -u WAYLAND_DISPLAY "$cliparg" a
expect_failure "no tool" "cliparg: no clipboard tool is installed: install xclip or xsel" \
    env PATH=/nonexistent "$cliparg" a

# A tool that fails: its status and its own words.
mkdir "$work/bin"
printf '#!/bin/sh\necho "first line of the reason" >&2\necho "and its second" >&2\nexit 3\n' >"$work/bin/xclip"
chmod +x "$work/bin/xclip"
expect_failure "a failing tool" "cliparg: xclip exited with status 3: first line of the reason; and its second" \
    env PATH="$work/bin" "$cliparg" a
# The real xclip on a display that is not there.
expect_failure "xclip without its display" "Can't open display" env DISPLAY=:nowhere "$cliparg" a

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
