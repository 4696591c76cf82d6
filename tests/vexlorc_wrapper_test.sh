#!/usr/bin/env bash
# scripts/vexlorc: the build chosen by the plugin's PE header, Linux paths handed over as
# Wine paths, and non-ASCII names intact under a locale that is not UTF-8.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fail=0
check() { # name expected actual
    if [ "$2" != "$3" ]; then
        printf 'vexlorc wrapper: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
        fail=1
    fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/samples"
printf 'one\n' >"$tmp/samples/名前_ü.txt"
printf 'two\n' >"$tmp/samples/b.txt"

dry() { VEXLORC_DRY_RUN=1 LC_ALL=C "$root/scripts/vexlorc" "$@" | sed -n '2,3p' | xargs -d '\n' -n1 basename | paste -sd' '; }
check "x64 plugin picks the x64 build" "wine64 vexlorc.exe" "$(dry fields "$root/build/x64/fixtures/caps.wdx64" "$tmp/samples")"
if [ -f "$root/build/x86/fixtures/caps.wdx" ]; then
    check "x86 plugin picks the x86 build" "wine vexlorc.exe" "$(dry exports --ini x.ini "$root/build/x86/fixtures/caps.wdx")"
fi
check "Linux paths become Wine paths" "Z:${tmp//\//\\}\\samples" \
    "$(cd "$tmp" && VEXLORC_DRY_RUN=1 "$root/scripts/vexlorc" fields --field 0 p.wdx64 ./samples | tail -1)"
check "a Windows path stays" 'C:\x.ini' \
    "$(VEXLORC_DRY_RUN=1 "$root/scripts/vexlorc" fields --ini 'C:\x.ini' p.wdx64 f | sed -n 6p)"

# a real run: the CJK name arrives whole although the locale is C
out=$(cd "$tmp" && LC_ALL=C "$root/scripts/vexlorc" fields --field 0 "$root/build/x64/fixtures/filefacts.wdx64" "./samples/名前_ü.txt")
check "non-ASCII name under LC_ALL=C" "名前_ü.txt" "$out"

[ $fail -eq 0 ] && echo "vexlorc wrapper: ok"
exit $fail
