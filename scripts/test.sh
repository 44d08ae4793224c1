#!/usr/bin/env bash
# Build and run every test inside a private D-Bus session with an unlocked keyring, and with
# every XDG folder pointing into a fresh temporary directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timed() { local TIMEFORMAT="time: $1 %R s wall, %U s user, %S s sys"; shift; time "$@"; }
start=$SECONDS
deps_file="$("$root/scripts/setup.sh")"

build="${QUILLFERN_BUILD_DIR:-$root/build}"
sanitize=OFF
unity=OFF
# CI keeps the build free of warnings: any one fails it.
werror=OFF
[ "${CI:-}" != "true" ] || werror=ON
if [ "${CI:-}" = "true" ] || [ "${QUILLFERN_SANITIZE:-}" = "1" ]; then
  sanitize=ON
  unity=ON
  build="${QUILLFERN_BUILD_DIR:-$root/build-asan}"
fi
# ccache, when present, lets several checkouts of the tree share their objects.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
timed configure cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DQUILLFERN_DEPS_FILE="$deps_file" -DQUILLFERN_SANITIZE="$sanitize" \
  -DQUILLFERN_UNITY_BUILD="$unity" -DQUILLFERN_WERROR="$werror" >/dev/null
# The load limit keeps builds that share a machine from swamping it; a CI machine is the run's
# own, and there the limit would only hold jobs back for the load of the run's other jobs.
limit=(-l "$(($(nproc) + 2))")
[ "${CI:-}" != "true" ] || limit=()
# QUILLFERN_JOBS caps the compilers of one checkout on a machine several share.
timed build cmake --build "$build" -j "${QUILLFERN_JOBS:-$(nproc)}" -- "${limit[@]}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{config,cache,data,state,runtime,documents}
chmod 700 "$tmp/runtime"
export XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DOCUMENTS_DIR="$tmp/documents" \
  HOME="$tmp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# On CI a test that fails is run once more: the real-application tests drive a window manager
# and child processes whose timing a loaded runner stretches. Both runs' output stays in the log,
# and the run ends by naming each test that passed only the second time, so that a test which
# fails now and then is seen and mended rather than hidden by the retry.
retry=0
[ "${CI:-}" != "true" ] || retry=1
export QUILLFERN_BUILD="$build" QUILLFERN_CTEST_ARGS="${*:-}" QUILLFERN_RETRY="$retry" \
  QUILLFERN_TMP="$tmp"
status=0
timed tests dbus-run-session -- sh -c '
  printf ci-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  ctest --test-dir "$QUILLFERN_BUILD" --output-on-failure -j "$(nproc)" $QUILLFERN_CTEST_ARGS &&
    exit 0
  [ "$QUILLFERN_RETRY" = 1 ] || exit 1
  echo "tests: running the failed tests once more"
  ctest --test-dir "$QUILLFERN_BUILD" --output-on-failure -j "$(nproc)" --rerun-failed \
    $QUILLFERN_CTEST_ARGS >"$QUILLFERN_TMP/rerun.log" 2>&1
  again=$?
  cat "$QUILLFERN_TMP/rerun.log"
  passed=$(sed -n "s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*Passed.*/\1/p" \
    "$QUILLFERN_TMP/rerun.log")
  if [ -n "$passed" ]; then
    echo "tests that passed only when run again:"
    printf "  %s\n" $passed
  fi
  exit "$again"' ||
  status=$?
# The processor time of the whole run: the second line of `times` is what every finished child
# used, and only the shell itself can read it.
times >"$tmp/times"
awk -v wall="$((SECONDS - start))" 'NR == 2 {
    split($0, t, /[ms ]+/)
    printf "time: total %d s wall, %.1f processor-minutes\n", wall, (t[1] * 60 + t[2] + t[3] * 60 + t[4]) / 60
  }' "$tmp/times"
exit "$status"
