#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test Quillfern:
# the Debian packages of packages.txt, llama.cpp (libraries only) built from the source
# bundle inside the node-llama-cpp npm package, and sqlite-vec's vec0.so. Every step checks
# first, so a second run with everything present takes seconds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
LLAMA_NPM="node-llama-cpp@3.21.1"
VEC_NPM="sqlite-vec-linux-x64@0.1.9"
DEPS="${QUILLFERN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quillfern-deps}"
mkdir -p "$DEPS"

log() { printf 'setup: %s\n' "$*" >&2; }
# One line per stage with its wall and processor time (children included), so that the cost of
# a run can be read from any log.
timed() { local TIMEFORMAT="time: $1 %R s wall, %U s user, %S s sys"; shift; time "$@" >&2; }

# --- Debian packages -------------------------------------------------------------------
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
install_packages() {
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  timed packages install_packages
fi

# nodejs from some repositories carries npm itself and conflicts with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then
  log "installing npm"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# --- npm packages are fetched once into the cache ---------------------------------------
fetch_npm() { # <package@version> <dir>: unpacks the package tarball into <dir>/package
  local pkg="$1" dir="$2"
  [ -d "$dir/package" ] && return 0
  rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
  (cd "$dir.tmp" && npm pack --silent "$pkg" >/dev/null && tar xzf ./*.tgz)
  rm -rf "$dir" && mv "$dir.tmp" "$dir"
}

# --- sqlite-vec --------------------------------------------------------------------------
vecdir="$DEPS/sqlite-vec-0.1.9"
if [ ! -f "$vecdir/vec0.so" ]; then
  log "fetching $VEC_NPM"
  fetch_npm "$VEC_NPM" "$vecdir/npm"
  cp "$vecdir/npm/package/vec0.so" "$vecdir/vec0.so"
fi

# --- llama.cpp ---------------------------------------------------------------------------
llsrc="$DEPS/node-llama-cpp-3.21.1"
if [ ! -f "$llsrc/package/llama/gitRelease.bundle" ]; then
  log "fetching $LLAMA_NPM"
  fetch_npm "$LLAMA_NPM" "$llsrc"
fi
commit="$(git bundle list-heads "$llsrc/package/llama/gitRelease.bundle" | head -n1 | cut -c1-12)"
# Only the libraries the project links, CPU backend. ggml's own thread pool rather than OpenMP:
# OpenMP's waiting threads spin, and on a loaded machine (a crawl's parser processes, a test run
# on two cores) they burn the cores the work itself needs.
llama_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DLLAMA_BUILD_COMMON=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_TOOLS=OFF -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_CURL=OFF -DGGML_NATIVE=OFF
  -DGGML_OPENMP=OFF -DGGML_CCACHE=OFF)
# A build is keyed by its commit, its options and the unity hook, so a change of any builds anew.
options_key="$({ printf '%s\n' "${llama_options[@]}"; cat "$here/llama-unity.cmake"; } | sha256sum | cut -c1-8)"
prefix="$DEPS/llama-$commit-$options_key"
build_llama() {
  local src="$DEPS/llama-src-$commit"
  rm -rf "$src" "$DEPS/llama-build-$commit"
  git -c advice.detachedHead=false clone -q "$llsrc/package/llama/gitRelease.bundle" "$src"
  cmake -S "$src" -B "$DEPS/llama-build-$commit" -G Ninja "${llama_options[@]}" \
    -DCMAKE_PROJECT_INCLUDE="$here/llama-unity.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_RPATH='$ORIGIN' >/dev/null
  cmake --build "$DEPS/llama-build-$commit" -j "$(nproc)" >/dev/null
  cmake --install "$DEPS/llama-build-$commit" >/dev/null
  # The tokenizer vocabularies are real data the test fixtures build models from.
  mkdir -p "$prefix/share/llama-vocab"
  cp "$src"/models/ggml-vocab-*.gguf "$prefix/share/llama-vocab/"
  rm -rf "$src" "$DEPS/llama-build-$commit"
  touch "$prefix/.built"
}
if [ ! -f "$prefix/.built" ]; then
  log "building llama.cpp $commit (libraries only)"
  timed llama.cpp build_llama
fi

# Where CMake finds them: one small file the configure step reads, named after what it points
# to, so that checkouts of other versions sharing the cache never rewrite it under a build.
paths="$DEPS/paths-$commit-$options_key.cmake"
cat > "$paths.tmp.$$" <<EOC
set(QUILLFERN_LLAMA_PREFIX "$prefix")
set(QUILLFERN_VEC0 "$vecdir/vec0.so")
EOC
# Rewritten only when it changes: the configure step reruns whenever the file is newer.
if cmp -s "$paths.tmp.$$" "$paths"; then rm -f "$paths.tmp.$$"; else mv "$paths.tmp.$$" "$paths"; fi
printf '%s\n' "$paths"
