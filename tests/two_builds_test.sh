#!/usr/bin/env bash
# Both builds of a plugin from the x64 programs: a 32-bit plugin evaluated by the x64
# vexlorc.exe through the x86 evaluation program beside it gives what the x86 vexlorc.exe
# gives itself (rows, messages, exit codes); without one the message names the file to put
# there; fields --builds and the check's rule `builds` on a fixture pair that agrees and on
# one with a planted difference.
# Usage: two_builds_test.sh X64_BUILD_DIR X86_BUILD_DIR (exit 77: the x86 build or the
# 32-bit Wine is not there).
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
x64=$1 x86=$2
for f in "$x86/bin/vexlorhost.exe" "$x86/bin/vexlorc.exe" "$x86/bin/Vexlor.exe" "$x86/fixtures/twobuilds.wdx"; do
    [ -f "$f" ] || { echo "two builds: skipped, no $f (build the x86 preset)"; exit 77; }
done
[ -x /usr/lib/wine/wine ] || { echo "two builds: skipped, the 32-bit Wine is not installed"; exit 77; }
run() { "$root/cmake/wine-run" "$@"; }
fail=0
check() { # name expected actual
    if [ "$2" != "$3" ]; then
        printf 'two builds: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
        fail=1
    fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }

# x64 programs with the x86 evaluation program beside them; with the x86 window instead;
# with none
mkdir -p "$tmp/host" "$tmp/window" "$tmp/alone"
cp "$x64/bin/vexlorc.exe" "$x86/bin/vexlorhost.exe" "$tmp/host/"
cp "$x64/bin/vexlorc.exe" "$x86/bin/Vexlor.exe" "$tmp/window/"
cp "$x64/bin/vexlorc.exe" "$tmp/alone/"

# test files: each of bycontent's behaviours, a plain one; a script for scriptable
mkdir -p "$tmp/files"
for b in crash exit hang plain "sleep 5"; do printf '%s\n' "$b" >"$tmp/files/${b// /_}.txt"; done
printf 'field\tNumber\t1\nfield\tText\t8\nfield\tFloat\t3\nfield\tFaulty\t1\n' >"$tmp/script.txt"
printf 'value\t0\t0\t1\ti32 42\nvalue\t1\t0\t8\ta hello\nvalue\t2\t0\t3\tf64 1.5\nvalue\t3\t0\t1\ti32 1\n' >>"$tmp/script.txt"
printf 'fault\tvalue:3:0\tav\n' >>"$tmp/script.txt"
export VXFX_SCRIPT
VXFX_SCRIPT=$(win "$tmp/script.txt")
plain=$tmp/files/plain.txt

# the output without timings (the slowest fields' times), and the exit code
outcome() {
    "$@" 2>&1 | grep -Ev '^ +[0-9.]+ ms ' | sed 's/\r$//'
    echo "exit ${PIPESTATUS[0]}"
}
cases=(
    "fields --jobs 1 --timeout 1 $x86/fixtures/bycontent.wdx $tmp/files"
    "fields $x86/fixtures/scriptable.wdx $plain"
    "fields --format json --field 1 $x86/fixtures/scriptable.wdx $plain"
    "fields $x86/fixtures/notalib.wdx $plain"
    "exports $x86/fixtures/caps.wdx"
    "check --only fields,flags,delayed,wide,reuse $x86/fixtures/caps.wdx $plain"
)
for c in "${cases[@]}"; do
    # shellcheck disable=SC2086 # each case is a word list
    expected=$(outcome run "$x86/bin/vexlorc.exe" $c)
    # shellcheck disable=SC2086
    check "x64 through the x86 evaluation program: $c" "$expected" "$(outcome run "$tmp/host/vexlorc.exe" $c)"
done
# shellcheck disable=SC2086
check "x64 through the x86 window as the evaluation program: ${cases[0]}" \
    "$(outcome run "$x86/bin/vexlorc.exe" ${cases[0]})" "$(outcome run "$tmp/window/vexlorc.exe" ${cases[0]})"

out=$(outcome run "$tmp/alone/vexlorc.exe" fields "$x86/fixtures/filefacts.wdx" "$plain")
check "no 32-bit evaluation program: the file to put where" "1" \
    "$(grep -cF "put vexlorhost.exe of the x86 build beside this program ($(win "$tmp/alone")\\vexlorhost.exe)" <<<"$out")"
check "no 32-bit evaluation program: the exit code" "exit 4" "$(tail -1 <<<"$out")"

# the pairs: name.wdx (x86) and name.wdx64 (x64)
for p in twobuilds twobuilds_planted; do
    cp "$x86/fixtures/$p.wdx" "$tmp/$p.wdx"
    cp "$x64/fixtures/$p.wdx64" "$tmp/$p.wdx64"
done
cp "$x64/fixtures/caps.wdx64" "$tmp/lonely.wdx64"
marked() { grep -E '^\*' | awk '{print $2}' | paste -sd' '; }
out=$(outcome run "$tmp/host/vexlorc.exe" fields --builds "$tmp/twobuilds.wdx" "$plain")
check "--builds, alike: no row marked" "" "$(marked <<<"$out")"
check "--builds, alike: exit code" "exit 0" "$(tail -1 <<<"$out")"
for p in twobuilds_planted.wdx twobuilds_planted.wdx64; do
    out=$(outcome run "$tmp/host/vexlorc.exe" fields --builds "$tmp/$p" "$plain")
    check "--builds, planted ($p): the rows that differ" "Size Even Extra" "$(marked <<<"$out")"
    check "--builds, planted ($p): the row only x64 has" "1" "$(grep -cE '^\* +Extra +ft_numeric_32 +\(no row\) +42$' <<<"$out")"
    check "--builds, planted ($p): exit code" "exit 7" "$(tail -1 <<<"$out")"
done
out=$(outcome run "$tmp/host/vexlorc.exe" fields --builds --format json "$tmp/twobuilds_planted.wdx" "$plain")
check "--builds json: the builds named, the differing rows" '["x86","x64"] 3' \
    "$(grep -o '"builds":\[[^]]*\]' <<<"$out" | sort -u | cut -d: -f2) $(grep -c '"differs":true' <<<"$out")"
out=$(outcome run "$tmp/host/vexlorc.exe" fields --builds "$tmp/lonely.wdx64" "$plain")
check "--builds without the 32-bit build" "1 exit 2" "$(grep -c 'no such file' <<<"$out") $(tail -1 <<<"$out")"
out=$(outcome run "$x86/bin/vexlorc.exe" fields --builds "$tmp/twobuilds.wdx" "$plain")
check "--builds in the x86 vexlorc: a usage error" "exit 64" "$(tail -1 <<<"$out")"

verdict() { grep -E '^builds ' | awk '{print $2}'; }
for c in "host twobuilds.wdx pass 0" "host twobuilds_planted.wdx64 fail 6" "host lonely.wdx64 n/a 0" \
    "x86 twobuilds.wdx n/a 0"; do
    read -r where p result code <<<"$c"
    exe=$tmp/host/vexlorc.exe
    [ "$where" = x86 ] && exe=$x86/bin/vexlorc.exe
    out=$(outcome run "$exe" check --only fields,builds "$tmp/$p" "$plain")
    check "check builds ($where, $p)" "$result exit $code" "$(verdict <<<"$out") $(tail -1 <<<"$out")"
done
out=$(outcome run "$tmp/host/vexlorc.exe" check --only builds "$tmp/twobuilds_planted.wdx" "$plain")
check "check builds: the value that differs" "1" "$(grep -c 'Size: x86 [0-9]* (ft_numeric_64), x64 [0-9]* (ft_numeric_64)' <<<"$out")"

[ $fail -eq 0 ] && echo "two builds: ok"
exit $fail
