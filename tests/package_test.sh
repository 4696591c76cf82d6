#!/usr/bin/env bash
# The release as a user meets it (after scripts/package): the .deb unpacked into a temporary
# root (dpkg -x) runs --version and an evaluation from there, its manual page renders; the
# zip unpacked evaluates a 64-bit and a 32-bit plugin with its consoles (the x64 one through
# the x86 evaluation program beside it), compares a plugin's two builds, and each of its
# programs carries the version in its version resource.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^project(WdxVexlor VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=$root/build/release/vexlor_${version}_amd64.deb
zip=$root/build/release/vexlor-$version-windows.zip
fail=0
check() { # name expected actual
    if [ "$2" != "$3" ]; then
        printf 'package: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
        fail=1
    fi
}
for f in "$deb" "$zip"; do [ -f "$f" ] || { echo "package: no $f (run scripts/package)" >&2; exit 1; }; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/files"
printf 'plain\n' >"$tmp/files/a.txt"
printf 'exit\n' >"$tmp/files/b.txt"

# --- the .deb
check "deb: control" "vexlor $version amd64" "$(dpkg-deb -f "$deb" Package Version Architecture | cut -d' ' -f2 | paste -sd' ')"
check "deb: the Lua libraries recommended" "1" "$(dpkg-deb -f "$deb" Recommends | grep -c 'liblua5.1-0')"
dpkg -x "$deb" "$tmp/root"
vexlorc=$tmp/root/usr/bin/vexlorc
check "deb: --version" "vexlorc $version" "$("$vexlorc" --version)"
check "deb: the evaluation program beside the program" "yes" "$([ -x "$tmp/root/usr/lib/vexlor/vexlorhost" ] && echo yes)"
# an evaluation that ends its process on one file goes on with the next: the evaluation process works
out=$("$vexlorc" fields --format tsv --jobs 1 "$root/build/linux/fixtures/bycontent.wdx" "$tmp/files" 2>"$tmp/err")
check "deb: an evaluation, its exit code" "4" "$?"
check "deb: the rows of the good file" "1" "$(grep -c "a.txt	Content		ft_string	plain" <<<"$out")"
check "deb: the process end named" "1" "$(grep -c 'Process ended in ContentGetValue' "$tmp/err")"
page=$tmp/root/usr/share/man/man1/vexlorc.1.gz
if command -v man >/dev/null; then
    check "deb: the manual page" "1" "$(MANWIDTH=100 man -l "$page" 2>/dev/null | grep -c '^EXIT STATUS')"
else
    check "deb: the manual page" "1" "$(zcat "$page" | grep -c '^\.SH EXIT STATUS')"
fi

# --- the zip
unzip -q "$zip" -d "$tmp/zip"
dir=$tmp/zip/vexlor-$version-windows
check "zip: its files" "README.md Vexlor.exe Vexlor64.exe vexlorc.exe vexlorc32.exe vexlorhost.exe vexlorhost64.exe" \
    "$(cd "$dir" && LC_ALL=C ls | paste -sd' ')"
run() { "$root/cmake/wine-run" "$@"; }
check "zip: --version" "vexlorc $version" "$(run "$dir/vexlorc.exe" --version | tr -d '\r')"
for exe in Vexlor64.exe Vexlor.exe vexlorc.exe vexlorc32.exe vexlorhost64.exe vexlorhost.exe; do
    check "zip: the version resource of $exe" "1" "$(run "$dir/vexlorc.exe" info "$dir/$exe" | grep -c "^Version: $version.0 ")"
done
if [ -x /usr/lib/wine/wine ]; then
    for c in "vexlorc.exe x64/fixtures/filefacts.wdx64" "vexlorc.exe x86/fixtures/filefacts.wdx" \
        "vexlorc32.exe x86/fixtures/filefacts.wdx"; do
        read -r exe plugin <<<"$c"
        check "zip: $exe evaluates $plugin" "a.txt" "$(run "$dir/$exe" fields --field 0 "$root/build/$plugin" "$tmp/files/a.txt" | tr -d '\r')"
    done
    cp "$root/build/x86/fixtures/twobuilds.wdx" "$root/build/x64/fixtures/twobuilds.wdx64" "$tmp/"
    run "$dir/vexlorc.exe" fields --builds "$tmp/twobuilds.wdx" "$tmp/files/a.txt" >/dev/null
    check "zip: --builds on a plugin whose builds agree" "0" "$?"
else
    echo "package: the zip's 32-bit evaluations NOT RUN: the 32-bit Wine is not installed"
fi

[ $fail -eq 0 ] && echo "package: ok"
exit $fail
