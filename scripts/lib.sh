# Shared by the scripts: package installs, stage timing, a virtual display for Wine.
# shellcheck shell=bash

VX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VX_PACKAGES=(cmake ninja-build clang googletest
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine64 xvfb xauth x11-utils imagemagick fonts-dejavu-core nlohmann-json3-dev libcli11-dev
    g++ libpugixml-dev doublecmd-plugins liblua5.1-0 liblua5.4-0 libluajit-5.1-2 odt2txt afl++
    zip unzip dpkg-dev)

# Installs whichever of the packages is missing; does nothing when all are there.
vx_ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Debian's 32-bit Wine, which runs the x86 build: the i386 architecture and wine32:i386
# (the install also brings both architectures' libc to the same release).
vx_ensure_wine32() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if dpkg --print-foreign-architectures | grep -qx i386 &&
        dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
        return 0
    fi
    echo "== installing: wine wine32:i386"
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 || return 1
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine wine32:i386 >/dev/null
}

# Runs a command as a named stage and prints how long it took.
vx_stage() {
    local name=$1 start rc
    shift
    echo "== $name"
    start=$(date +%s.%N)
    "$@"
    rc=$?
    printf '== %s: %.1f s%s\n' "$name" "$(echo "$(date +%s.%N) - $start" | bc)" "$([ $rc -eq 0 ] || echo " (failed, exit $rc)")"
    return $rc
}

# A Wine server outlives the X server it started under, and windows then never appear:
# stop it whenever the display changes.
vx_wine_stop() {
    WINEPREFIX=${VX_WINEPREFIX:-$VX_ROOT/build/wineprefix} /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    WINEPREFIX=${VX_WINEPREFIX:-$VX_ROOT/build/wineprefix} /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
}

# Starts a private Xvfb on a display it picks itself and exports DISPLAY; vx_xvfb_stop ends
# it. -displayfd lets the X server choose and say when it is ready, so lanes that start
# together never race for one number.
VX_XVFB_PID=""
vx_xvfb_start() {
    local size=${1:-1024x768x24} said d=""
    said=$(mktemp) || return 1
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$said" >/dev/null 2>&1 &
    VX_XVFB_PID=$!
    for _ in $(seq 600); do  # a minute: a loaded machine starts it slowly
        d=$(tr -dc 0-9 <"$said")
        [ -n "$d" ] && break
        kill -0 "$VX_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$said"
    if [ -z "$d" ]; then
        echo "Xvfb did not start" >&2
        kill "$VX_XVFB_PID" 2>/dev/null
        VX_XVFB_PID=""
        return 1
    fi
    export DISPLAY=":$d"
    vx_wine_stop
}
vx_xvfb_stop() {
    vx_wine_stop
    [ -n "$VX_XVFB_PID" ] && kill "$VX_XVFB_PID" 2>/dev/null
    VX_XVFB_PID=""
}

# Makes the Wine prefix ready on the current display and makes sure its programs run on
# Wine's own desktop: without it there is no window manager at all, and maximizing,
# restoring and destroying windows misbehave (the window tests then fail under load).
vx_wine_prefix() {
    "$VX_ROOT/cmake/wine-run" || return 1
    "$VX_ROOT/cmake/wine-run" cmd /c exit >/dev/null 2>&1
    xwininfo -root -tree 2>/dev/null | grep -q '"Default - Wine desktop"' && return 0
    echo "the Wine prefix ${VX_WINEPREFIX:-$VX_ROOT/build/wineprefix} runs without its virtual desktop" >&2
    return 1
}

# True when the kernel runs 32-bit (i386) programs: a 96-byte static i386 ELF that exits
# with 42 through int 0x80. Kernels built without IA32 emulation, or with it switched
# off, refuse it (Exec format error).
vx_can_run_i386() {
    local f rc
    f=$(mktemp) || return 1
    printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\010\064\0\0\0\0\0\0\0\0\0\0\0\064\0\040\0\1\0\0\0\0\0\0\0' >"$f"
    printf '\1\0\0\0\0\0\0\0\0\200\4\010\0\200\4\010\140\0\0\0\140\0\0\0\5\0\0\0\0\020\0\0' >>"$f"
    printf '\270\1\0\0\0\273\52\0\0\0\315\200' >>"$f"
    chmod +x "$f"
    "$f" 2>/dev/null
    rc=$?
    rm -f "$f"
    [ $rc -eq 42 ]
}
