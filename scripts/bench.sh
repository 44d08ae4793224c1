#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them: all, or the ones named
# (storage, indexer, keywords, parsers, inference, hostile, question, search, localcrawl, dropbox, box,
# googlecrawl, onedrive, ranking, crawlstate, upgrade, slackpages). They generate their corpora on first use
# and print their figures
# beside a baseline measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps_file="$("$root/scripts/setup.sh")"
build="${QUILLFERN_BENCH_BUILD_DIR:-$root/build-bench}"
# ccache, when present, lets several checkouts of the tree share their objects.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLFERN_BUILD_TESTS=OFF \
  "${launcher[@]}" -DQUILLFERN_BUILD_BENCH=ON -DQUILLFERN_DEPS_FILE="$deps_file" >/dev/null
names=("$@")
((${#names[@]})) || names=(storage indexer keywords parsers inference hostile question search localcrawl dropbox box googlecrawl
  onedrive crawlstate upgrade slackpages)
for n in "${names[@]}"; do
  cmake --build "$build" -j "${QUILLFERN_JOBS:-$(nproc)}" --target "quillfern_bench_$n"
  "$build/bin/quillfern_bench_$n"
done
