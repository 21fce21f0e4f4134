#!/usr/bin/env bash
# TLS from the Windows programs (SChannel) under wine64, through a TLS front we did not write: native
# stunnel serves TLS with certificates made for the run by the openssl command and passes the plain
# stream to the Windows simulator smsc-sim.exe. Checks, each bounded in time:
#   - tavrel-cli.exe over TLS 1.2: submits, a submit-file campaign read from a pipe that pauses (the
#     session kept with keepalives meanwhile), and a listen that receives and acknowledges the
#     simulator's message;
#   - a table of servers and settings the client must accept or refuse, each refusal one error line
#     naming the cause (wrong name, self-signed, expired, a CA it does not know, TLS 1.0 or 1.1 only,
#     a client certificate missing or refused, ...), TLS_VERIFY=0 taking a self-signed certificate;
#   - the control through tavrel-host: TLS=1 in its parameter file (SetParam), login, submit, the
#     notification and the simulator's message; and a refusal as the host sees it.
# The run has a Wine prefix of its own (TAVREL_WINEPREFIX, or PREFIX, with "-tls" added), so that it
# can end that prefix's server at the end without touching other tests.
#
# Usage: tls_wine_test.sh SMSC_SIM TAVREL_CLI OCX TAVREL_HOST PREFIX
set -u
[ $# -eq 5 ] || { echo "usage: $0 SMSC_SIM TAVREL_CLI OCX TAVREL_HOST PREFIX" >&2; exit 2; }
sim_exe=$1 cli_exe=$2 ocx=$3 host_exe=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
export TAVREL_WINEPREFIX="${TAVREL_WINEPREFIX:-$5}-tls"
for tool in stunnel openssl ss python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
work=$(mktemp -d)
failed=0
stunnel_pid=
declare -A sim_port sim_pid sim_feeder sim_reader
registered=

cleanup() {
  [ -n "$stunnel_pid" ] && kill "$stunnel_pid" 2>/dev/null && wait "$stunnel_pid" 2>/dev/null
  for n in "${!sim_pid[@]}"; do stop_sim "$n"; done
  [ -n "$registered" ] && timeout 60 "$here/scripts/wine-run.sh" regsvr32 /s /u "$(winpath "$ocx")" >/dev/null 2>&1
  WINEPREFIX=$TAVREL_WINEPREFIX timeout 30 /usr/lib/wine/wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failed=1; }

# ---- certificates: a CA, server certificates it signs (right name, another name, expired), a
# self-signed one and a client certificate ----
(
  cd "$work" || exit 1
  quiet() { "$@" >/dev/null 2>&1; }
  sign() {  # name subject extension days
    echo "$3" >"$1.ext"
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" &&
      quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days "$4" -extfile "$1.ext"
  }
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavrel Test CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign &&
    sign good /CN=localhost "subjectAltName=DNS:localhost,IP:127.0.0.1" 2 &&
    sign other /CN=smsc.example.com "subjectAltName=DNS:smsc.example.com" 2 &&
    sign expired /CN=localhost "subjectAltName=DNS:localhost,IP:127.0.0.1" -1 &&
    sign client "/CN=tavrel client" "extendedKeyUsage=clientAuth" 2 &&
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj '/CN=localhost' \
      -addext subjectAltName=DNS:localhost,IP:127.0.0.1
) || { echo "the openssl command could not make the certificates"; exit 1; }
ca=$(winpath "$work/ca.pem")

# ---- simulators: each a smsc-sim.exe on a free port with a scenario, its log in sim-N.log ----
# A simulator ends at the end of its input once its scenario is done. Its input's only writer is a
# feeder process of its own (a writer the script held would be inherited by every later child), so
# ending the feeder ends the input.
umask 077
echo "4477=secret" >"$work/users"
start_sim() {  # name scenario-text
  local n=$1 line port= out
  printf '%s\n' "$2" >"$work/scenario-$n"
  mkfifo "$work/sim-$n.in" "$work/sim-$n.out"
  sleep 900 >"$work/sim-$n.in" &
  sim_feeder[$n]=$!
  # wine-run.sh becomes the Windows process: its pid is the simulator's.
  "$here/scripts/wine-run.sh" "$sim_exe" --port 0 --users-file "$(winpath "$work/users")" \
    --script "$(winpath "$work/scenario-$n")" <"$work/sim-$n.in" >"$work/sim-$n.out" 2>&1 &
  sim_pid[$n]=$!
  exec {out}<"$work/sim-$n.out"
  while IFS= read -r -t 60 line <&"$out"; do
    line=${line%$'\r'}
    echo "$line" >>"$work/sim-$n.log"
    if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
  done
  [ -n "$port" ] || { echo "simulator $n did not start:"; cat "$work/sim-$n.log" 2>/dev/null; exit 1; }
  # Keep reading its log so that it never blocks on a full pipe.
  tr -d '\r' <&"$out" >>"$work/sim-$n.log" &
  sim_reader[$n]=$!
  exec {out}<&-
  sim_port[$n]=$port
}
# Ends a simulator (within 10 s) and leaves its log complete: a Windows program's output to a pipe
# comes in blocks, the last at its end.
stop_sim() {
  kill "${sim_feeder[$1]}" 2>/dev/null
  for _ in $(seq 100); do kill -0 "${sim_pid[$1]}" 2>/dev/null || break; sleep 0.1; done
  kill "${sim_pid[$1]}" 2>/dev/null
  wait "${sim_pid[$1]}" 2>/dev/null
  sleep 0.5
  kill "${sim_reader[$1]}" 2>/dev/null
  unset "sim_pid[$1]"
}
# The table's simulator takes logins as they come; the others play one scenario each.
start_sim table ""
start_sim listen "wait-login 300000
deliver 4477 0611 hello over TLS
wait-ack 52 30000"
start_sim campaign "wait-login 300000
wait 31 60000"
start_sim host "wait-login 300000
wait 51 60000
sleep 300
deliver 4477 00491511234567 Hello from the SMSC simulator
wait-ack 52 30000"

# ---- one stunnel, one service per kind of server, each on a free port ----
ports=($(python3 -c '
import socket
socks = [socket.socket() for _ in range(16)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))'))
declare -A front=()
services=0
conf=$work/stunnel.conf
{
  echo "foreground = yes"
  echo "pid ="
  echo "output = $work/stunnel.log"
  echo "debug = 5"
} >"$conf"
service() {  # name sim cert options...
  local name=$1 sim=$2 cert=$3
  shift 3
  front[$name]=${ports[$services]}
  services=$((services + 1))
  {
    echo "[$name]"
    echo "accept = 127.0.0.1:${front[$name]}"
    echo "connect = 127.0.0.1:${sim_port[$sim]}"
    echo "cert = $work/$cert.pem"
    echo "key = $work/$cert.key"
    printf '%s\n' "$@"
  } >>"$conf"
}
# TLS 1.0 and 1.1 sign with SHA-1, which OpenSSL's default security level refuses.
old="ciphers = DEFAULT:@SECLEVEL=0"
service good table good
service tls12 table good "sslVersionMax = TLSv1.2"
service tls13 table good "sslVersionMin = TLSv1.3"
service tls11 table good "sslVersionMin = TLSv1" "sslVersionMax = TLSv1.1" "$old"
service tls10 table good "sslVersionMin = TLSv1" "sslVersionMax = TLSv1" "$old"
service other table other
service self table self
service expired table expired
service client table good "CAfile = $work/ca.pem" "verifyChain = yes" "requireCert = yes"
service listen listen good "sslVersionMax = TLSv1.2"
service campaign campaign good "sslVersionMax = TLSv1.2"
service host host good
service hostself table self
stunnel "$conf" >"$work/stunnel.out" 2>&1 &
stunnel_pid=$!
for name in "${!front[@]}"; do
  for _ in $(seq 100); do ss -ltnH "sport = :${front[$name]}" | grep -q . && break; sleep 0.1; done
  ss -ltnH "sport = :${front[$name]}" | grep -q . || { echo "stunnel did not start:"; cat "$work/stunnel.out" "$work/stunnel.log"; exit 1; }
done

# ---- tavrel-cli.exe ----
# Output to files, never a pipe: Wine's own services may start from the program and hold a pipe open.
cli() {  # front settings... -- command args...
  local port=${front[$1]}
  shift
  local args=(--set IP=127.0.0.1 --set PORT="$port" --set USER=4477 --set TLS=1)
  while [ "$1" != -- ]; do args+=(--set "$1"); shift; done
  shift
  TAVREL_PASSWORD=secret timeout 120 "$here/scripts/wine-run.sh" "$cli_exe" "${args[@]}" "$@" \
    >"$work/cli.out" 2>"$work/cli.err" <"${cli_input:-/dev/null}"
  cli_status=$?
  tr -d '\r' <"$work/cli.out" >"$work/cli.out.txt"
  tr -d '\r' <"$work/cli.err" >"$work/cli.err.txt"
}

# The table: front | settings (;-separated) | "" to be accepted, else a part of the one error line.
cases=(
  "good|TLS_CA_FILE=$ca|"
  "good|TLS_CA_FILE=$ca;TLS_SERVER_NAME=localhost|"
  "tls12|TLS_CA_FILE=$ca|"
  "other|TLS_CA_FILE=$ca|certificate for smsc.example.com does not match 127.0.0.1"
  "good|TLS_CA_FILE=$ca;TLS_SERVER_NAME=smsc.example.com|certificate for localhost, 127.0.0.1 does not match smsc.example.com"
  "self|TLS_CA_FILE=$ca|not trusted: self-signed certificate for localhost, 127.0.0.1"
  "expired|TLS_CA_FILE=$ca|certificate for localhost, 127.0.0.1 expired on "
  "good||not trusted: the certificate for localhost, 127.0.0.1 was issued by 'Tavrel Test CA', which is not a trusted root (TLS_CA_FILE)"
  "tls10|TLS_CA_FILE=$ca|the SMSC offered TLS 1.0; 1.2 is the minimum (TLS_MIN_VERSION)"
  "tls11|TLS_CA_FILE=$ca|the SMSC offered TLS 1.1; 1.2 is the minimum (TLS_MIN_VERSION)"
  "tls10|TLS_CA_FILE=$ca;TLS_MIN_VERSION=1.0|"
  "self|TLS_VERIFY=0|"
  "client|TLS_CA_FILE=$ca|the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)"
  "client|TLS_CA_FILE=$ca;TLS_CLIENT_CERT=$(winpath "$work/client.pem");TLS_CLIENT_KEY=$(winpath "$work/client.key")|"
  "client|TLS_CA_FILE=$ca;TLS_CLIENT_CERT=$(winpath "$work/self.pem");TLS_CLIENT_KEY=$(winpath "$work/self.key")|the SMSC refused the client certificate"
  "good|TLS_CA_FILE=$ca;TLS_CLIENT_CERT=$(winpath "$work/client.pem");TLS_CLIENT_KEY=$(winpath "$work/self.key")|does not belong to the certificate"
  "good|TLS_CA_FILE=$ca.missing|cannot read the CA file"
  # Wine 8's SChannel stops at TLS 1.2 (Windows 11's has 1.3): a server that speaks only 1.3 is named so.
  "tls13|TLS_CA_FILE=$ca|the SMSC offers no TLS version at 1.2 or above that this system has"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name settings expected <<<"$c"
  IFS=';' read -r -a set <<<"$settings"
  label="$name ${settings//"$ca"/ca.pem} -> ${expected:-accepted}"
  label=${label//"$(winpath "$work")\\"/}
  cli "$name" "${set[@]}" -- submit --to 0611 --text "over TLS"
  if [ -z "$expected" ]; then
    if [ "$cli_status" -eq 0 ] && grep -q "submitted: SMSC time stamp" "$work/cli.out.txt"; then ok "$label"
    else fail "$label: status $cli_status: $(cat "$work/cli.out.txt" "$work/cli.err.txt")"; fi
  else
    errors=$(grep -c "error: " "$work/cli.err.txt")
    if [ "$cli_status" -ne 0 ] && [ "$errors" -eq 1 ] && grep -qF -- "$expected" "$work/cli.err.txt"; then ok "$label"
    else fail "$label: status $cli_status, $errors error lines: $(cat "$work/cli.err.txt")"; fi
  fi
done

# The session's line names the version and the cipher, and says the certificate was checked; the
# opt-out says what is at stake.
cli tls12 "TLS_CA_FILE=$ca" -- -v submit --to 0611 --text "described"
if grep -qE "TLS session with 127\.0\.0\.1: TLS 1\.2, TLS_[A-Z0-9_]+, certificate verified" "$work/cli.err.txt"; then
  ok "the session's line: $(grep -o 'TLS 1\.2, [^,]*' "$work/cli.err.txt" | head -1)"
else fail "no session line: $(cat "$work/cli.err.txt")"; fi
cli self "TLS_VERIFY=0" -- -v submit --to 0611 --text "not verified"
if grep -q "TLS_VERIFY=0: the certificate of 127.0.0.1 is not checked" "$work/cli.err.txt" &&
   grep -q "certificate NOT verified" "$work/cli.err.txt"; then ok "TLS_VERIFY=0 is said in the log"
else fail "TLS_VERIFY=0 not said: $(cat "$work/cli.err.txt")"; fi

# A campaign through the window, read from a pipe that pauses half way: the session stays open
# with keepalives (every second here) until the rest comes.
mkfifo "$work/campaign.feed"
{
  printf 'recipient,text\n'
  for i in 1 2 3; do printf '061100000%s,campaign message %s\n' "$i" "$i"; done
  # The pause starts once those are answered (the results file has them), whatever Wine's start took.
  for _ in $(seq 600); do [ "$(grep -c ',accepted,' "$work/results.csv" 2>/dev/null)" -ge 3 ] && break; sleep 0.1; done
  sleep 4
  for i in 4 5; do printf '061100000%s,campaign message %s\n' "$i" "$i"; done
} >"$work/campaign.feed" &
cli_input=$work/campaign.feed cli campaign "TLS_CA_FILE=$ca" "SMT_KEEPALIVE_INTERVAL=1" -- --quiet submit-file - --window 3 \
  --results "$(winpath "$work/results.csv")"
accepted=$(tr -d '\r' <"$work/results.csv" 2>/dev/null | grep -c ',accepted,')
if [ "$cli_status" -eq 0 ] && [ "$accepted" -eq 5 ]; then ok "submit-file: 5 messages accepted over TLS"
else fail "submit-file: status $cli_status, $accepted accepted: $(cat "$work/cli.out.txt" "$work/cli.err.txt")"; fi
stop_sim campaign
if grep -q "<- .*/O/31/" "$work/sim-campaign.log"; then ok "submit-file: keepalives over TLS while the input paused"
else fail "submit-file: the simulator saw no keepalive:"; cat "$work/sim-campaign.log"; fi

# A message from the SMSC received and acknowledged.
cli listen "TLS_CA_FILE=$ca" -- listen --seconds 6
if grep -q "hello over TLS" "$work/cli.out.txt"; then ok "listen: the simulator's message received over TLS"
else fail "listen: no message: $(cat "$work/cli.out.txt" "$work/cli.err.txt")"; fi
stop_sim listen
if grep -q "<- .*/R/52/A" "$work/sim-listen.log"; then ok "listen: the message acknowledged over TLS"
else fail "listen: the simulator saw no acknowledgement:"; cat "$work/sim-listen.log"; fi

# ---- the control through tavrel-host ----
if timeout 120 "$here/scripts/wine-run.sh" regsvr32 /s "$(winpath "$ocx")" >/dev/null 2>&1; then
  registered=1
  host() {  # front extra-parameter-lines
    printf 'IP=127.0.0.1\nPORT=%s\nUSER=4477\nPASSWORD=secret\nREC_TIMEOUT=3000\nTLS=1\nTLS_CA_FILE=%s\n%s' \
      "${front[$1]}" "$ca" "$2" >"$work/host.ini"
    timeout 180 "$here/scripts/wine-run.sh" "$host_exe" --config "$(winpath "$work/host.ini")" --to +4915188888888 \
      --text "Hello over TLS" --wait 60 >"$work/host.out" 2>&1 </dev/null
    host_status=$?
    tr -d '\r' <"$work/host.out" >"$work/host.txt"
  }
  host host ""
  if [ "$host_status" -eq 0 ] && grep -qE "TLS session with 127\.0\.0\.1: TLS 1\.[23], .*certificate verified" "$work/host.txt"; then
    ok "control: TLS=1 by SetParam, login, submit, notification and the SMSC's message over TLS"
  else fail "control session: status $host_status:"; cat "$work/host.txt"; fi
  host hostself ""
  refusals=$(grep -c "not trusted: self-signed certificate for localhost, 127.0.0.1" "$work/host.txt")
  if [ "$host_status" -ne 0 ] && [ "$refusals" -ge 1 ] && ! grep -q "^submitted" "$work/host.txt"; then
    ok "control: a self-signed SMSC refused with its one line"
  else fail "control refusal: status $host_status:"; cat "$work/host.txt"; fi
else
  fail "regsvr32 Tavrel.ocx failed"
fi

if [ "$failed" -ne 0 ]; then
  echo "--- stunnel's log"; tail -40 "$work/stunnel.log" 2>/dev/null
fi
exit "$failed"
