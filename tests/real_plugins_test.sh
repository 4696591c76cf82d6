#!/usr/bin/env bash
# The three content plugins Debian ships for Double Commander (doublecmd-plugins), evaluated by
# the native vexlorc, in the evaluation process and in its own process: deb_wdx answers
# through ContentGetValue (the name in UTF-8), audioinfo only through ContentGetValueW (its
# ANSI function knows no field) and prints its locale on stdout, rpm_wdx finds no rpm.
#   real_plugins_test.sh VEXLORC
set -u
vexlorc=$1
wdx=/usr/lib/doublecmd/plugins/wdx
fail=0
say() { printf 'real plugins: %s\n' "$*" >&2; fail=1; }
for p in deb_wdx audioinfo rpm_wdx; do
    [ -f "$wdx/$p/$p.wdx" ] || { say "$wdx/$p/$p.wdx is missing: install doublecmd-plugins (scripts/test does)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A package of our own (exact values), named in UTF-8.
mkdir -p "$tmp/pkg/DEBIAN" "$tmp/pkg/usr/share/doc/vx-sample"
printf 'sample\n' >"$tmp/pkg/usr/share/doc/vx-sample/README"
cat >"$tmp/pkg/DEBIAN/control" <<'EOF'
Package: vx-sample
Version: 1.2-3
Section: utils
Priority: optional
Architecture: all
Depends: libc6 (>= 2.36)
Installed-Size: 5
Maintainer: Vexlor Tests <tests@example.org>
Description: a package the tests build
 Only its control fields matter.
EOF
deb="$tmp/Paket-ü.deb"
dpkg-deb --root-owner-group -Zgzip --build "$tmp/pkg" "$deb" >/dev/null || { say "dpkg-deb cannot build a package"; exit 1; }

# 1 s of silence: mono, 8000 Hz, 16 bits.
wav="$tmp/Grüße ♫.wav"
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
{
    printf 'RIFF'; le32 16036; printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00'
    printf 'data'; le32 16000; head -c 16000 /dev/zero
} >"$wav"

notrpm="$tmp/not an rpm.rpm"
printf 'plain text, no rpm lead\n' >"$notrpm"

# rows (tsv: field, unit, type, value, full-text index) that must be there
expect_rows() { # what out rows...
    local what=$1 out=$2 row
    shift 2
    for row in "$@"; do
        grep -qxF -- "$(printf '%b' "$row")" <<<"$out" || say "$what: no row $(printf %q "$(printf '%b' "$row")")"
    done
}
run() { # what expected-exit args...
    local what=$1 code=$2 rc
    shift 2
    "$vexlorc" "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = "$code" ] || say "$what: exit code $rc, expected $code; stderr: $(head -c 600 "$tmp/err")"
}

for mode in "" --in-process; do
    m=${mode:-evaluation process}

    run "deb_wdx ($m)" 0 fields --format tsv $mode "$wdx/deb_wdx/deb_wdx.wdx" "$deb"
    out=$(cat "$tmp/out")
    expect_rows "deb_wdx ($m)" "$out" 'Package\t\tft_string\tvx-sample\t' 'Version\t\tft_string\t1.2-3\t' \
        'Section\t\tft_string\tutils\t' 'Architecture\t\tft_string\tall\t' \
        'Depends\t\tft_string\tlibc6 (>= 2.36)\t' 'Installed-Size\tbytes\tft_numeric_64\t5120\t' \
        'Installed-Size\tkbytes\tft_numeric_64\t5\t' 'Maintainer\t\tft_string\tVexlor Tests <tests@example.org>\t'
    [ "$(wc -l <<<"$out")" = 17 ] || say "deb_wdx ($m): $(wc -l <<<"$out") rows, expected 14 fields with 4 units of one"
    [ "$(awk -F'\t' '$1 == "Recommends" { print $4 }' <<<"$out")" = "" ] || say "deb_wdx ($m): Recommends not empty"

    run "audioinfo ($m)" 0 fields --format tsv $mode "$wdx/audioinfo/audioinfo.wdx" "$wav"
    out=$(cat "$tmp/out")
    expect_rows "audioinfo ($m)" "$out" 'Channels\t\tft_multiplechoice\tMono\t' \
        'Duration (seconds)\t\tft_numeric_32\t1\t' 'Duration (H:M:S)\t\tft_string\t00:00:01\t' \
        'Sample rate\tHz\tft_numeric_32\t8000\t' 'Sample rate\tkHz\tft_numeric_32\t8\t' \
        'Bitrate\t\tft_numeric_32\t128\t' 'Track (zero-filled)\t\tft_stringw\t00\t'
    # its locale report is its own output, never a row
    grep -q SystemEncoding <<<"$out" && say "audioinfo ($m): the plugin's stdout among the rows"
    grep -q 'SystemEncoding UTF-8' "$tmp/err" || say "audioinfo ($m): its own output is not on stderr: $(head -c 600 "$tmp/err")"

    run "rpm_wdx ($m)" 0 fields --format tsv $mode "$wdx/rpm_wdx/rpm_wdx.wdx" "$notrpm"
    out=$(cat "$tmp/out")
    [ "$(wc -l <<<"$out")" = 13 ] || say "rpm_wdx ($m): $(wc -l <<<"$out") rows, expected 13"
    [ -z "$(awk -F'\t' '$4 != "ft_fileerror"' <<<"$out")" ] || say "rpm_wdx ($m): a field other than ft_fileerror: $out"
done

# which value function each one has: deb_wdx the ANSI one only, audioinfo both
run "deb_wdx exports" 0 exports "$wdx/deb_wdx/deb_wdx.wdx"
grep -qE '^ +absent +ContentGetValueW' "$tmp/out" || say "deb_wdx exports: ContentGetValueW not absent: $(cat "$tmp/out")"
grep -qE '^ +present +ContentGetValue ' "$tmp/out" || say "deb_wdx exports: ContentGetValue not present"
grep -qF 'Detect string: EXT="DEB"' "$tmp/out" || say "deb_wdx exports: detect string"
run "audioinfo exports" 0 exports "$wdx/audioinfo/audioinfo.wdx"
grep -qE '^ +present +ContentGetValueW' "$tmp/out" || say "audioinfo exports: ContentGetValueW not present: $(cat "$tmp/out")"
# its locale lines, printed while it is loaded, go to stderr as with fields: stdout is the report
grep -q SystemEncoding "$tmp/out" && say "audioinfo exports: the plugin's stdout in the report"
grep -q 'plugin: SystemEncoding UTF-8' "$tmp/err" || say "audioinfo exports: its own output is not on stderr: $(head -c 600 "$tmp/err")"

# one field alone, and JSON
run "deb_wdx --field 0" 0 fields --field 0 "$wdx/deb_wdx/deb_wdx.wdx" "$deb"
[ "$(cat "$tmp/out")" = vx-sample ] || say "deb_wdx --field 0: $(cat "$tmp/out")"
run "audioinfo json" 0 fields --format json "$wdx/audioinfo/audioinfo.wdx" "$wav"
grep -qF '"outcome":"evaluated"' "$tmp/out" || say "audioinfo json: not evaluated: $(head -c 600 "$tmp/out")"
grep -qF '"field":"Sample rate","fieldIndex":3' "$tmp/out" || say "audioinfo json: no Sample rate row"
grep -qF '"value":"8000"' "$tmp/out" || say "audioinfo json: no value 8000"

# a package from the apt cache, when there is one: what dpkg-deb reads from it
cached=$(find /var/cache/apt/archives -maxdepth 1 -name '*.deb' -size -2M 2>/dev/null | sort | head -1)
if [ -n "$cached" ]; then
    run "deb_wdx on $cached" 0 fields --format tsv "$wdx/deb_wdx/deb_wdx.wdx" "$cached"
    out=$(cat "$tmp/out")
    expect_rows "deb_wdx on $cached" "$out" "Package\t\tft_string\t$(dpkg-deb -f "$cached" Package)\t" \
        "Version\t\tft_string\t$(dpkg-deb -f "$cached" Version)\t"
fi
exit $fail
