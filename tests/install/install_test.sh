#!/usr/bin/env bash
# Usage: install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Stages the build with cmake --install, checks what it installed, builds examples/ against the stage
# through find_package and runs the example against the staged smsc-sim; makes the .deb with CPack,
# checks its contents and dependencies (libssl) and builds the example through the package's
# pkg-config file.
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
fail() { echo "FAILED: $*"; exit 1; }

echo "=== cmake --install to $stage"
cmake --install "$build" --prefix "$stage" >"$work/install.log"
inc=$stage/include/tavrel
for f in bin/tavrel-cli bin/smsc-sim share/man/man1/tavrel-cli.1 share/man/man1/smsc-sim.1 \
         include/tavrel/emi/emi_client.h include/tavrel/emi/emi_session_keeper.h; do
  [ -e "$stage/$f" ] || fail "$f not installed"
done
[ -n "$(find "$stage" -name TavrelConfig.cmake)" ] || fail "no TavrelConfig.cmake"
[ -n "$(find "$stage" -name tavrel.pc)" ] || fail "no tavrel.pc"
# Each man page carries the program's whole --help.
for p in tavrel-cli smsc-sim; do
  grep -q 'usage: ' "$stage/share/man/man1/$p.1" || fail "$p.1 holds no usage"
  man -l "$stage/share/man/man1/$p.1" >/dev/null 2>&1 || ! command -v man >/dev/null || fail "$p.1 does not format"
done

echo "=== pkg-config: the static libraries bring what they need"
# The libraries are static: a plain pkg-config --libs must name OpenSSL (TLS to the SMSC) and the
# thread library, or the application does not link.
spc=$(dirname "$(find "$stage" -name tavrel.pc)")
libs=$(PKG_CONFIG_PATH=$spc pkg-config --libs tavrel)
for flag in -ltavrel_emi -lssl -lcrypto -pthread; do
  [[ " $libs " == *" $flag "* ]] || fail "pkg-config --libs tavrel lacks $flag: $libs"
done

echo "=== public headers"
# Closed under #include: every header a public one includes is installed beside it; nothing of a
# platform's own (system API headers, the engine's OS-specific folders) is included.
status=0
while IFS= read -r h; do
  rel=${h#"$inc"/}
  while IFS= read -r dep; do
    [ -f "$inc/$dep" ] || { echo "$rel includes $dep, which is not installed"; status=1; }
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$h")
  if grep -En '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](windows\.h|winsock|ws2tcpip|sys/|unistd\.h|pthread\.h|netinet/|arpa/|poll\.h|fcntl\.h|[^">]*/(posix|win32)/|platform/socket_os\.h)' "$h"; then
    echo "$rel includes a platform's own header"; status=1
  fi
  # Each compiles on its own.
  echo "#include \"$rel\"" | c++ -std=c++20 -fsyntax-only -I"$inc" -x c++ - ||
    { echo "$rel does not compile on its own"; status=1; }
done < <(find "$inc" -name '*.h' | sort)
[ $status -eq 0 ] || fail "public headers"
echo "$(find "$inc" -name '*.h' | wc -l) headers: closed under #include, self-contained, no platform headers"

echo "=== examples/ against the stage through find_package(Tavrel)"
cmake -S "$src/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/examples" >/dev/null
example=$work/examples/send_and_listen

# The staged simulator on a free loopback port, with a login and a scenario: wait for the submission
# and the acknowledgement of its notification (which carries the status and reason the simulator is
# told to use), then deliver a message of its own and wait for its acknowledgement.
run_example() {  # run_example PROGRAM NAME: the program against a fresh simulator, checked against its log
  local prog=$1 name=$2
  local dir=$work/$name
  mkdir -p "$dir"
  (umask 077; echo "4477=example-secret" >"$dir/users")
  cat >"$dir/scenario" <<'SCN'
wait-login
wait 51
wait-ack 53
deliver 4477 00491511234567 Hello from the simulator
wait-ack 52
quit
SCN
  mkfifo "$dir/sim.out"
  "$stage/bin/smsc-sim" --port 0 --users-file "$dir/users" --script "$dir/scenario" \
    --notify-status 1 --notify-reason 7 </dev/null >"$dir/sim.out" 2>&1 &
  local sim_pid=$!
  exec 8<"$dir/sim.out"
  local port= line
  while IFS= read -r -t 30 line <&8; do
    echo "$line" >>"$dir/sim.log"
    if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
  done
  [ -n "$port" ] || { kill "$sim_pid" 2>/dev/null; fail "the simulator did not start"; }
  cat <&8 >>"$dir/sim.log" &
  local reader=$!
  exec 8<&-
  local rc=0
  TAVREL_USER=4477 TAVREL_PASSWORD=example-secret timeout 60 "$prog" 127.0.0.1 "$port" 0612345678 \
    "Hello from the example" 3 >"$dir/out" 2>&1 || rc=$?
  # The scenario ends the simulator with "quit" once its message is acknowledged; bounded either way.
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
  echo "--- $name output"; cat "$dir/out"
  [ $rc -eq 0 ] || { cat "$dir/sim.log"; fail "$name exited with $rc"; }
  # The simulator's record: what it received and what it sent.
  grep -q '0612345678' <(grep -E '/51/' "$dir/sim.log") || { cat "$dir/sim.log"; fail "the simulator got no submission for 0612345678"; }
  grep -qx 'submitted to 0612345678' "$dir/out" || fail "$name did not report the submission"
  grep -qx 'notification about 0612345678: status 1 reason 7' "$dir/out" || fail "$name did not print the simulator's notification"
  grep -qx 'message from +491511234567 to #4477: Hello from the simulator' "$dir/out" || fail "$name did not print the simulator's message"
}
run_example "$example" find_package

echo "=== the Debian package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/tavrel_*.deb)
dpkg-deb -c "$deb" >"$work/deb.list"
for f in ./usr/bin/tavrel-cli ./usr/bin/smsc-sim ./usr/share/man/man1/smsc-sim.1 ./usr/include/tavrel/emi/emi_client.h \
         ./usr/lib/pkgconfig/tavrel.pc ./usr/lib/cmake/Tavrel/TavrelConfig.cmake ./usr/lib/libtavrel_emi.a; do
  grep -q " $f\$" "$work/deb.list" || fail "$f missing from $(basename "$deb")"
done
dpkg-deb -f "$deb" Package Version Depends Recommends
# The programs run with the system's libssl; the static library is built against libssl-dev.
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libssl[0-9.]*(t64)?( |,|$)' || fail "the package does not depend on libssl"
dpkg-deb -f "$deb" Recommends | grep -q 'libssl-dev' || fail "the package does not recommend libssl-dev"
# The package's pkg-config file, from where the package put it (the file finds its own prefix).
dpkg-deb -x "$deb" "$work/deb-root"
pc=$work/deb-root/usr/lib/pkgconfig
read -r -a flags < <(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs tavrel)
c++ -O1 -o "$work/send_and_listen_pc" "$src/examples/send_and_listen.cpp" "${flags[@]}"
run_example "$work/send_and_listen_pc" pkg_config
echo "install_example: passed"
