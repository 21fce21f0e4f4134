#!/usr/bin/env bash
# Configures and builds one variant of the tree into ${BUILD_ROOT:-build}/<variant>.
#   linux  native, tests and benchmarks      asan  native, AddressSanitizer + UBSan
#   tools  native, programs only (the main job)
#   tsan   native, ThreadSanitizer            win64 MinGW x86_64 (tests run under wine64)
#   win32  MinGW i686 (compiled and linked only)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
variant=$1; shift || true
root=${BUILD_ROOT:-$here/build}
dir=$root/$variant
args=(-G Ninja -S "$here" -B "$dir")
case $variant in
  linux) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_BENCH=ON) ;;
  tools) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_TESTS=OFF) ;;
  asan)  args+=(-DCMAKE_BUILD_TYPE=Debug -DTAVREL_SANITIZE=address) ;;
  tsan)  args+=(-DCMAKE_BUILD_TYPE=Debug -DTAVREL_SANITIZE=thread) ;;
  win64) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$here/cmake/mingw-x86_64.cmake) ;;
  win32) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$here/cmake/mingw-i686.cmake) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
cmake "${args[@]}" "$@" >/dev/null
# TAVREL_TARGETS: build only these targets (blank-separated), e.g. what the main job needs.
cmake --build "$dir" -j "$(nproc)" ${TAVREL_TARGETS:+--target $TAVREL_TARGETS}
