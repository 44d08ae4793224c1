#!/usr/bin/env bash
# Sets up what is missing (packages, llama.cpp, sqlite-vec), builds the application and starts
# it. Arguments go to the application: files to attach to the current conversation, or
# --toggle-assistant to show or close the assistant window of the running instance.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deps_file="$("$root/scripts/setup.sh")"

build="${QUILLFERN_BUILD_DIR:-$root/build}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DQUILLFERN_DEPS_FILE="$deps_file" >/dev/null
# The parser program comes with the application: without it every document would fail.
cmake --build "$build" --target quillfern quillfern-parser-worker -j "$(nproc)" \
  -- -l "$(($(nproc) + 2))" >&2

# Qt WebEngine (the sign-in window) will not start its sandbox for root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
# Without any display (a server, a container) the windows are drawn off screen.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  printf 'run: no display found; starting with windows off screen\n' >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/bin/quillfern" "$@"
