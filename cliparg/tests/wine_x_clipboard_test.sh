#!/bin/bash
# wine_x_clipboard_test.sh CLIPARG.EXE PREFIX
# The Windows build as an X client sees it: a private Xvfb server, Wine in a
# prefix of its own on that display, and xclip asking Wine's clipboard
# bridge for UTF8_STRING. Wine drops its clipboard content about a second
# after its last windowed program ends, so Wine's notepad runs throughout.
set -u
cliparg=$1
export WINEPREFIX=$(realpath -m "$2")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
export LC_ALL=C.UTF-8  # Wine reads the Unix arguments in the locale's encoding
. "$(dirname "$0")/x_server.sh"

notepad_pid=
stop_wine() {
    [ -n "$notepad_pid" ] || return 0
    kill "$notepad_pid" 2>/dev/null
    wait "$notepad_pid" 2>/dev/null
    wineserver -k 2>/dev/null
}
stop_first=stop_wine

mkdir -p "$WINEPREFIX"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
wine notepad </dev/null >"$work/notepad.log" 2>&1 &
notepad_pid=$!

# Placed until notepad is up and keeps the content alive for the reader.
want='h\303\251llo w\303\266rld \346\227\245\346\234\254\350\252\236 \360\237\230\200'
printf -- "$want" >"$work/want"
rc=
for _ in $(seq 60); do
    wine "$cliparg" "héllo" "wörld" "日本語" "😀" >"$work/out" 2>"$work/err"
    rc=$?
    [ $rc -eq 0 ] || break
    xclip -o -selection clipboard -t UTF8_STRING >"$work/got" 2>/dev/null && cmp -s "$work/want" "$work/got" && break
    sleep 0.5
done
if [ "$rc" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then ok; else
    fail "exit $rc, printed [$(cat "$work/out" "$work/err")]"
fi
if cmp -s "$work/want" "$work/got"; then ok; else
    fail "UTF8_STRING gave [$(od -An -tx1 "$work/got" | tr -s ' \n' ' ')]"
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
