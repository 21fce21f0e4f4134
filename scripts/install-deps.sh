#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing (run as root). Idempotent.
set -euo pipefail
pkgs=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
      mingw-w64 mingw-w64-tools wine64 libwine-dev xvfb xauth imagemagick xdotool python3
      clang libclang-rt-dev  # clang and its runtime libraries: the libFuzzer targets
      llvm                   # llvm-symbolizer: the fuzz script's coverage check reads function names
      ccache                 # compiler cache, kept between runs in its default folder
      nsis                   # makensis: the Windows installer
      dpkg-dev file pkgconf  # the .deb (CPack with dpkg-shlibdeps) and the pkg-config check
      libssl-dev openssl     # TLS to the SMSC; the openssl command makes the tests' certificates
      stunnel4               # a TLS stack we did not write, in front of the simulator
      prometheus)            # promtool: the metrics files are checked as Prometheus reads them
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
