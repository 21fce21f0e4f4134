#!/usr/bin/env bash
# Interoperability with a widely used open-source SMS gateway (Debian package "kannel") acting as an
# EMI client: its bearerbox logs into the simulator, its sendsms interface sends texts of every kind
# (Latin with the euro sign, Cyrillic, Arabic, emoji, 300 characters in concatenated parts, an
# alphanumeric sender), and the simulator must decode exactly what was sent.
#
#   scripts/kannel-interop.sh [smsc-sim binary] [--record FILE]
#
# --record writes the gateway's submits (the text between STX and ETX, one a line, after a "##" line
# naming the case, its sender and its text in UTF-8 hexadecimal) to FILE as a C++ raw string literal:
# tests/emi/kannel_frames.inc is such a recording, which the codec tests decode. Everything listens on 127.0.0.1 only; the processes started here are stopped at the end.
# Exit status 0 when every case decoded as sent.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sim=${1:-$here/build/linux/tools/smsc_sim/smsc-sim}
[[ $# -gt 0 ]] && shift
record=
if [[ ${1:-} == --record ]]; then record=$2; fi

for tool in bearerbox smsbox curl python3; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing: $tool (apt-get install kannel curl)" >&2; exit 2; }
done
[[ -x $sim ]] || { echo "no simulator at $sim (build the linux variant)" >&2; exit 2; }
PATH=$PATH:/usr/sbin

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  [[ -n ${KEEP_LOG:-} ]] && cp "$work/sim.log" "$KEEP_LOG"
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits up to $2 seconds for a line matching the extended regular expression $1 in the simulator's log
# after line $3; prints the first such line.
wait_log() {
  local pattern=$1 seconds=$2 from=${3:-0} end=$((SECONDS + $2)) line
  while ((SECONDS < end)); do
    line=$(tail -n +"$((from + 1))" "$work/sim.log" | grep -E -m1 -- "$pattern" || true)
    if [[ -n $line ]]; then echo "$line"; return 0; fi
    sleep 0.2
  done
  return 1
}

# The simulator, its commands on a pipe kept open by this script.
mkfifo "$work/sim.in"
user=kannel
password=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
SMSC_SIM_PASSWORD=$password "$sim" --port 0 --user "$user" <"$work/sim.in" >"$work/sim.log" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
listen=$(wait_log 'listening on' 10) || { echo "the simulator did not start" >&2; cat "$work/sim.log" >&2; exit 1; }
sim_port=${listen##*:}

admin_port=$(free_port); box_port=$(free_port); http_port=$(free_port)
admin_password=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
send_password=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
cat >"$work/kannel.conf" <<EOF
group = core
admin-port = $admin_port
admin-password = $admin_password
admin-interface = 127.0.0.1
smsbox-port = $box_port
smsbox-interface = 127.0.0.1
box-allow-ip = 127.0.0.1
log-file = "$work/bearerbox.log"
log-level = 0

group = smsc
smsc = emi
smsc-id = sim
host = 127.0.0.1
port = $sim_port
smsc-username = $user
smsc-password = $password
keepalive = 60
wait-ack = 30

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = $box_port
sendsms-port = $http_port
sendsms-interface = 127.0.0.1
log-file = "$work/smsbox.log"
log-level = 0

group = sendsms-user
username = tester
password = $send_password
concatenation = true
max-messages = 10
user-allow-ip = 127.0.0.1
EOF
bearerbox "$work/kannel.conf" >"$work/bearerbox.out" 2>&1 &
pids+=($!)
wait_log 'login accepted' 30 >/dev/null || { echo "the gateway did not log in" >&2; tail -20 "$work/bearerbox.log" >&2; exit 1; }
smsbox "$work/kannel.conf" >"$work/smsbox.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$http_port/" && break; sleep 0.2; done

# name | sender | coding (0 GSM, 2 UCS2) | text
long=$(python3 -c 'print(("Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 6)[:300])')
cases=(
  "latin-euro|4477|0|Café au lait: 3 € [ok] {x} ~ ^ | \\ ñ Ü ß"
  "cyrillic|4477|2|Привет, мир! Как дела?"
  "arabic|4477|2|مرحبا بالعالم"
  "emoji|4477|2|Grinning 😀 thumbs 👍 done"
  "long-300|4477|0|$long"
  "long-ucs2|4477|2|Съешь же ещё этих мягких французских булок, да выпей чаю. Съешь же ещё этих мягких французских булок, да выпей чаю!"
  "alphanumeric-sender|MyShop|0|Your order has shipped"
  "international-sender|+4915100000001|0|from an international number"
)

failed=0
[[ -n $record ]] && printf '%s\n' 'R"FRAMES(' "# The gateway's submits (text between STX and ETX), recorded by scripts/kannel-interop.sh." >"$record"
for c in "${cases[@]}"; do
  IFS='|' read -r name sender coding text <<<"$c"
  expect=$(printf '%s' "$text" | python3 -c 'import sys; print(sys.stdin.buffer.read().hex().upper())')
  from=$(wc -l <"$work/sim.log")
  curl -s -G -o "$work/curl.out" "http://127.0.0.1:$http_port/cgi-bin/sendsms" \
    --data-urlencode "username=tester" --data-urlencode "password=$send_password" \
    --data-urlencode "from=$sender" --data-urlencode "to=4915199999999" \
    --data-urlencode "charset=UTF-8" --data-urlencode "coding=$coding" --data-urlencode "text=$text" || true
  if ! line=$(wait_log ' #[0-9]+ (incomplete )?text from ' 30 "$from"); then
    echo "FAIL $name: nothing decoded ($(cat "$work/curl.out"))"
    failed=1
    continue
  fi
  got=$(sed -E 's/.* utf8=([0-9A-F]*): .*/\1/' <<<"$line")
  got_sender=$(sed -E 's/.* text from "(.*)" to .*/\1/' <<<"$line")
  if [[ $got == "$expect" && $got_sender == "$sender" ]]; then
    echo "ok   $name: ${line#* text from }" | sed -E 's/ utf8=[0-9A-F]*//'
  else
    echo "FAIL $name: sent from \"$sender\" $expect"
    echo "     decoded: $line"
    failed=1
  fi
  if [[ -n $record ]]; then
    echo "## $name: from \"$sender\", coding $coding, UTF-8 $expect" >>"$record"
    tail -n +"$((from + 1))" "$work/sim.log" | sed -nE 's/^[^ ]+ #[0-9]+ <- ([0-9]{2}\/[0-9]{5}\/O\/51\/.*)$/\1/p' |
      grep -E '^[0-9]{2}/[0-9]{5}/O/51/' >>"$record" || true
  fi
done
echo "quit" >&3
[[ -n $record ]] && echo ')FRAMES"' >>"$record"
if ((failed)); then echo "interop: FAILED"; exit 1; fi
echo "interop: all cases decoded as sent"
