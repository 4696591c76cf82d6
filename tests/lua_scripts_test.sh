#!/usr/bin/env bash
# Double Commander's Lua content scripts through the native vexlorc: Debian's four
# (doublecmd-plugins) as the host runs them, and our own (tests/fixtures/*.lua) for every type
# converted by its declaration under each Lua version, a Lua error, an endless loop and
# os.exit, each survived with the rows after it.
#   lua_scripts_test.sh VEXLORC FIXTURE_DIR
set -u
vexlorc=$1
fixtures=$2
scripts=/usr/lib/doublecmd/plugins/wdx/scripts
fail=0
say() { printf 'lua scripts: %s\n' "$*" >&2; fail=1; }
for s in simplewdx textlinewdx descriptionwdx fulltextodtwdx; do
    [ -f "$scripts/$s.lua" ] || { say "$scripts/$s.lua is missing: install doublecmd-plugins (scripts/test does)"; exit 1; }
done
for lib in liblua5.1.so.0 liblua5.4.so.0 libluajit-5.1.so.2; do
    ldconfig -p | grep -qF "$lib" || { say "$lib is missing: install liblua5.1-0, liblua5.4-0, libluajit-5.1-2 (scripts/test does)"; exit 1; }
done
command -v odt2txt >/dev/null || { say "odt2txt is missing (scripts/test installs it)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# the scripts run from a short path: Lua shortens a long chunk name in its messages to "..." and
# the tail (at 52 characters in 5.1), and the rows below name the script
mkdir "$tmp/fx" && cp "$fixtures"/*.lua "$tmp/fx/" && fixtures=$tmp/fx

expect_rows() { # what out rows...
    local what=$1 out=$2 row
    shift 2
    for row in "$@"; do
        grep -qxF -- "$(printf '%b' "$row")" <<<"$out" || say "$what: no row $(printf %q "$(printf '%b' "$row")") in: $(head -c 800 <<<"$out")"
    done
}
expect_err() { # what text
    grep -qF -- "$2" "$tmp/err" || say "$1: stderr lacks $(printf %q "$2"): $(head -c 800 "$tmp/err")"
}
run() { # what expected-exit args...
    local what=$1 code=$2 rc
    shift 2
    "$vexlorc" "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = "$code" ] || say "$what: exit code $rc, expected $code; stderr: $(head -c 600 "$tmp/err")"
}

printf 'first line\n\nthird line\n' >"$tmp/lines.txt"
mkdir "$tmp/described"
printf 'x\n' >"$tmp/described/notes.txt"
printf 'other.txt not this one\nnotes.txt what the notes are for\n' >"$tmp/described/descript.ion"
python3 - "$tmp/letter.odt" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')
z.writestr('META-INF/manifest.xml', '<?xml version="1.0" encoding="UTF-8"?>'
           '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
           '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
           '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
z.writestr('content.xml', '<?xml version="1.0" encoding="UTF-8"?>'
           '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
           '<office:body><office:text><text:p>Hello from a document</text:p></office:text></office:body>'
           '</office:document-content>')
z.close()
PY

for mode in "" --in-process; do
    m=${mode:-evaluation process}
    run "simplewdx ($m)" 0 fields --format tsv $mode "$scripts/simplewdx.lua" "$tmp/lines.txt"
    expect_rows "simplewdx ($m)" "$(cat "$tmp/out")" 'FieldName0\t\tft_string\tFieldValue0\t' \
        'FieldName1\t\tft_string\tFieldValue1\t' 'FieldName2\t\tft_string\tFieldValue2\t'
    [ "$(wc -l <"$tmp/out")" = 3 ] || say "simplewdx ($m): $(wc -l <"$tmp/out") rows, expected 3 (the enumeration ends at type 0)"

    run "textlinewdx ($m)" 0 fields --format tsv $mode "$scripts/textlinewdx.lua" "$tmp/lines.txt"
    expect_rows "textlinewdx ($m)" "$(cat "$tmp/out")" 'Line1\t\tft_string\tfirst line\t' 'Line2\t\tft_string\t\t' \
        'Line3\t\tft_string\tthird line\t' 'Line4\t\tft_string\t\t' 'Line5\t\tft_string\t\t'

    run "descriptionwdx ($m)" 0 fields --format tsv $mode "$scripts/descriptionwdx.lua" "$tmp/described/notes.txt"
    expect_rows "descriptionwdx ($m)" "$(cat "$tmp/out")" 'Description\t\tft_string\twhat the notes are for\t'

    run "fulltextodtwdx ($m)" 0 fields --format tsv --fulltext $mode "$scripts/fulltextodtwdx.lua" "$tmp/letter.odt"
    expect_rows "fulltextodtwdx ($m)" "$(cat "$tmp/out")" 'Text\t\tft_fulltext\t\\nHello from a document\\n\\n\t0'

    # a Lua error: the call's exception with file and line, the error text as a string's value
    run "lua_error ($m)" 3 fields --format tsv $mode "$fixtures/lua_error.lua" "$tmp/lines.txt"
    expect_rows "lua_error ($m)" "$(cat "$tmp/out")" 'Before\t\tft_string\tfine\t' \
        "Broken\t\tft_string\t$fixtures/lua_error.lua:15: attempt to index local 't' (a nil value)\t" \
        'BrokenNumber\t\tft_numeric_32\t0\t' 'After\t\tft_string\tstill here\t'
    expect_err "lua_error ($m)" "Exception in ContentGetValue: Broken"
    expect_err "lua_error ($m)" "$fixtures/lua_error.lua:17: no number today"
done

# every type by its declaration, under each version: where they differ, as the host shows it
types_rows=('Big\t\tft_numeric_64\t5000000000\t' 'Float\t\tft_numeric_floating\t2.5\t' 'Date\t\tft_date\t\t'
    'Time\t\tft_time\t\t' 'Flag\t\tft_boolean\tTrue\t' 'Choice\t\tft_multiplechoice\tb\t'
    'Stamp\t\tft_datetime\t14.11.2023 22:13:20\t' 'Wide\t\tft_stringw\t\t' 'Nothing\t\tft_string\t\t'
    "Name\t\tft_string\t$tmp/lines.txt\t")
for v in 'liblua5.1.so.0 3 3' 'liblua5.4.so.0 0 3.0' 'libluajit-5.1.so.2 3 3' "/usr/lib/x86_64-linux-gnu/liblua5.4.so.0 0 3.0"; do
    set -- $v
    TZ=UTC run "lua_types ($1)" 0 fields --format tsv --lua "$1" "$fixtures/lua_types.lua" "$tmp/lines.txt"
    expect_rows "lua_types ($1)" "$(cat "$tmp/out")" "${types_rows[@]}" "Ratio\t\tft_numeric_32\t$2\t" \
        "Half\t\tft_string\t$3\t"
done
# two versions side by side: the rows whose values differ are marked, and the run says so (7)
TZ=UTC run "lua_types under two versions" 7 fields --format tsv --lua liblua5.1.so.0,liblua5.4.so.0 \
    "$fixtures/lua_types.lua" "$tmp/lines.txt"
expect_rows "lua_types under two versions" "$(cat "$tmp/out")" '*\tRatio\t\tft_numeric_32\t3\t0' \
    '*\tHalf\t\tft_string\t3\t3.0' '\tBig\t\tft_numeric_64\t5000000000\t5000000000' \
    "\tName\t\tft_string\t$tmp/lines.txt\t$tmp/lines.txt"
[ "$(grep -c '^\*' "$tmp/out")" = 2 ] || say "lua_types under two versions: other rows marked: $(cat "$tmp/out")"
run "simplewdx under two versions" 0 fields --format tsv --lua liblua5.4.so.0,libluajit-5.1.so.2 \
    "$scripts/simplewdx.lua" "$tmp/lines.txt"
expect_rows "simplewdx under two versions" "$(cat "$tmp/out")" '\tFieldName0\t\tft_string\tFieldValue0\tFieldValue0'
# a list compares versions in fields only: elsewhere it is a usage error that says so
for c in exports check soak; do
    files=("$tmp/lines.txt")
    [ $c = exports ] && files=()
    run "--lua A,B with $c" 64 $c --lua liblua5.1.so.0,liblua5.4.so.0 "$scripts/simplewdx.lua" "${files[@]}"
    expect_err "--lua A,B with $c" "only fields compares Lua versions"
done

# a full text longer than a buffer, read by byte offsets: the script is asked at 0 and at 5000
TZ=UTC run "lua_types full text" 0 fields --fulltext --field 8 "$fixtures/lua_types.lua" "$tmp/lines.txt"
[ "$(cat "$tmp/out")" = "$(printf 'x%.0s' $(seq 4999))yEND" ] || say "lua_types full text: $(head -c 100 "$tmp/out")... $(wc -c <"$tmp/out") bytes"

# an endless loop meets the call's limit; os.exit ends the process, named: the rows after them
run "lua_loop" 4 fields --format tsv --timeout 1 "$fixtures/lua_loop.lua" "$tmp/lines.txt"
expect_rows "lua_loop" "$(cat "$tmp/out")" 'Before\t\tft_string\tvalue 0\t' 'After\t\tft_string\tvalue 2\t'
expect_err "lua_loop" "No answer from ContentGetValue: Loop within 1 s"
run "lua_loop_at_load" 4 fields --format tsv --timeout 1 "$fixtures/lua_loop_at_load.lua" "$tmp/lines.txt"
expect_err "lua_loop_at_load" "No answer from luaL_dofile within 1 s"
run "lua_exit" 4 fields --format tsv "$fixtures/lua_exit.lua" "$tmp/lines.txt"
expect_rows "lua_exit" "$(cat "$tmp/out")" 'Before\t\tft_string\tvalue 0\t' 'After\t\tft_string\tvalue 2\t'
expect_err "lua_exit" "Process ended in ContentGetValue: Exit"
expect_err "lua_exit" "exit(3) called at liblua5.1.so.0"

# the other commands take scripts as they take libraries
run "lua_crash" 3 fields --format tsv --lua libluajit-5.1.so.2 "$fixtures/lua_crash.lua" "$tmp/lines.txt"
expect_rows "lua_crash" "$(cat "$tmp/out")" 'Before\t\tft_string\tvalue 0\t' 'After\t\tft_string\tvalue 2\t'
expect_err "lua_crash" "Exception in ContentGetValue: Crash"
# a second thread is not kept out of the state by the crashed call's hold
run "threads lua_crash" 0 check --only threads --lua libluajit-5.1.so.2 "$fixtures/lua_crash.lua" "$tmp/lines.txt"
grep -q '^threads *pass' "$tmp/out" || say "threads lua_crash: $(cat "$tmp/out")"

run "exports simplewdx" 0 exports "$scripts/simplewdx.lua"
grep -qE '^ +present +ContentGetDefaultSortOrder' "$tmp/out" || say "exports simplewdx: its ContentGetDefaultSortOrder: $(cat "$tmp/out")"
grep -qE '^ +absent +ContentGetSupportedFieldFlags' "$tmp/out" || say "exports simplewdx: a flags function it lacks"
grep -qF 'Detect string: (EXT="TXT") | (EXT="INI")' "$tmp/out" || say "exports simplewdx: detect string"
run "check textlinewdx" 0 check "$scripts/textlinewdx.lua" "$tmp/lines.txt"
grep -qE '^fields +pass +5 fields' "$tmp/out" || say "check textlinewdx: fields: $(cat "$tmp/out")"
# the check's threads call the script from threads of their own: one call at a time, as the host makes them
grep -qE '^threads +pass' "$tmp/out" || say "check textlinewdx: threads: $(cat "$tmp/out")"
grep -qE '^reuse +pass' "$tmp/out" || say "check textlinewdx: reuse: $(cat "$tmp/out")"
# names: a script that hands the name to the shell unquoted or in double quotes only runs what
# the name says; Debian's other three read the file themselves and pass
run "names fulltextodtwdx" 6 check --only names "$scripts/fulltextodtwdx.lua" "$tmp/letter.odt"
grep -qF '"x;touch $VX_NAMES_MARK3;y.odt" (commands after ;): the plugin ran a command built from the name' "$tmp/out" ||
    say "names fulltextodtwdx: no command after ;: $(cat "$tmp/out")"
grep -qF '"two words.odt" (a space): field Text answers' "$tmp/out" || say "names fulltextodtwdx: a space: $(cat "$tmp/out")"
run "names lua_quoted" 6 check --only names "$fixtures/lua_quoted.lua" "$tmp/lines.txt"
grep -qF '"x$(touch $VX_NAMES_MARK1).txt" (a command in $(...)): the plugin ran a command built from the name' "$tmp/out" ||
    say "names lua_quoted: no command in \$(...): $(cat "$tmp/out")"
grep -qF '"two words.txt"' "$tmp/out" && say "names lua_quoted: a space in double quotes is no fault: $(cat "$tmp/out")"
for s in simplewdx textlinewdx descriptionwdx; do
    run "names $s" 0 check --only names "$scripts/$s.lua" "$tmp/lines.txt"
    grep -qE '^names +pass' "$tmp/out" || say "names $s: $(cat "$tmp/out")"
done
run "soak simplewdx" 0 soak --cycles 6 "$scripts/simplewdx.lua" "$tmp/lines.txt"
grep -qF 'No leak found over 6 cycles' "$tmp/out" || say "soak simplewdx: $(cat "$tmp/out")"
mkdir "$tmp/many"
for i in 1 2 3 4; do printf 'line of %s\n' "$i" >"$tmp/many/f$i.txt"; done
run "corpus textlinewdx" 0 fields --format tsv --jobs 2 "$scripts/textlinewdx.lua" "$tmp/many"
for i in 1 2 3 4; do
    expect_rows "corpus textlinewdx" "$(cat "$tmp/out")" "$tmp/many/f$i.txt\tLine1\t\tft_string\tline of $i\t"
done
[ "$(wc -l <"$tmp/out")" = 20 ] || say "corpus textlinewdx: $(wc -l <"$tmp/out") rows, expected 4 files of 5"

# the host's helper tables under each version: what works without its window, and a clear
# Lua error for what needs it
mkdir "$tmp/helpers" && printf 'x\n' >"$tmp/helpers/Brief ü.txt" && printf 'abc\n' >"$tmp/helpers/other.txt"
for lib in liblua5.1.so.0 liblua5.4.so.0 libluajit-5.1.so.2; do
    rm -rf "$tmp/helpers/made"
    run "lua_helpers ($lib)" 3 fields --format tsv --lua "$lib" "$fixtures/lua_helpers.lua" "$tmp/helpers/Brief ü.txt"
    expect_rows "lua_helpers ($lib)" "$(cat "$tmp/out")" 'Ext\t\tft_string\t.txt\t' 'Name\t\tft_string\tBrief ü.txt\t' \
        'Exists\t\tft_boolean\tTrue\t' 'FolderExists\t\tft_boolean\tTrue\t' 'Letters\t\tft_numeric_32\t5\t' \
        'Middle\t\tft_string\tüß\t' \
        "Dialog\t\tft_string\t$fixtures/lua_helpers.lua:10: Dialogs.MessageBox: there is no file manager window here\t" \
        'Paths\t\tft_string\t/a/|/a|/|.bashrc|.gz|b|//srv/share|/a/c/d|../b/c/d|\t' \
        'Masks\t\tft_string\ttrue|false|false|true|true|false\t' \
        'FolderAttr\t\tft_numeric_32\t16\t' 'Missing\t\tft_numeric_32\t-1\t' \
        'Found\t\tft_string\tBrief ü.txt:2 other.txt:4\t' \
        'Links\t\tft_string\ttrue|true|true|to-file|none|true\t' \
        'Case\t\tft_string\tGRÜßE ЁЖ|äöü ёж\t' 'Pos\t\tft_numeric_32\t40\t' \
        'Encoding\t\tft_string\t5|Grüße|4|4|same\t' 'Os\t\tft_string\tset|nil|768|number\t'
done

# a program the script started ends with the evaluation process the call's limit ended
export VX_CHILD_PIDFILE="$tmp/child.pid"
run "lua_child" 4 fields --format tsv --timeout 1 "$fixtures/lua_child.lua" "$tmp/lines.txt"
if [ -s "$VX_CHILD_PIDFILE" ]; then
    child=$(cat "$VX_CHILD_PIDFILE")
    # killed: gone, or a zombie until its new parent reaps it (the signal is delivered at once,
    # its bookkeeping may lag a little)
    state=
    for _ in $(seq 50); do
        state=$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)
        case $state in '' | Z | X) break ;; esac
        sleep 0.1
    done
    case $state in
    '' | Z | X) ;;
    *) say "lua_child: the script's program $child still runs (state $state)"; kill "$child" ;;
    esac
else
    say "lua_child: the script's program never started: $(head -c 600 "$tmp/err")"
fi

# what keeps a script from loading: no such Lua library, a chunk that does not compile
run "no Lua library" 2 fields --lua libnosuchlua.so.9 "$scripts/simplewdx.lua" "$tmp/lines.txt"
expect_err "no Lua library" "libnosuchlua.so.9"
printf 'function ContentGetValue(\n  oops oops\nend\n' >"$tmp/broken.lua"
run "syntax error" 2 fields "$tmp/broken.lua" "$tmp/lines.txt"
expect_err "syntax error" "$tmp/broken.lua:2:"
exit $fail
