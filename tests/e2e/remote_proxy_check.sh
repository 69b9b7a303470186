#!/usr/bin/env bash
# End-to-end reads of remote inputs (https, http, s3, oss) through an HTTP
# proxy (tinyproxy) and a SOCKS5 proxy (microsocks), each a private instance
# with its own configuration on a free port, ended by its pid. Every run must
# equal the direct one; no_proxy hosts bypass the proxy.
# Usage: remote_proxy_check.sh DRIVER SERVER_PY REF BAM WORKDIR
# Exits 77 (skipped) without samtools, openssl, tinyproxy or microsocks.
set -euo pipefail
driver=$1 server=$2 ref=$3 bam=$4 work=$5
for tool in samtools openssl tinyproxy microsocks; do command -v $tool >/dev/null || exit 77; done
rm -rf "$work"
mkdir -p "$work/root/bucket"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing listens on $1"
}

cp "$ref" root/ref.fa && cp "$ref.fai" root/ref.fa.fai
cp "$bam" root/bucket/x.bam && cp "$bam.bai" root/bucket/x.bam.bai
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj /CN=test-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
  -out server.pem 2>/dev/null
start_server() {  # name args...; sets <name>_port
  local name=$1; shift
  python3 "$server" --port-file $name.port --log $name.log --root root --idle 200 "$@" &
  pids+=($!)
  for _ in $(seq 100); do [ -f $name.port ] && break; sleep 0.1; done
  [ -f $name.port ] || fail "$name server did not start"
  printf -v "${name}_port" '%s' "$(cat $name.port)"
}
start_server plain
start_server tls --cert server.pem --key server.key

tiny_port=$(free_port)
cat >tinyproxy.conf <<CONF
Port $tiny_port
Listen 127.0.0.1
Timeout 60
Allow 127.0.0.1
BasicAuth user s3cr3t
LogLevel Info
LogFile "$PWD/tinyproxy.log"
MaxClients 40
CONF
tinyproxy -d -c tinyproxy.conf 2>tinyproxy.err &
pids+=($!)
socks_port=$(free_port)
microsocks -i 127.0.0.1 -p "$socks_port" -u user -P s3cr3t >microsocks.log 2>&1 &
pids+=($!)
wait_port "$tiny_port"
wait_port "$socks_port"
tiny_proxy=http://user:s3cr3t@127.0.0.1:$tiny_port
socks_proxy=socks5://user:s3cr3t@127.0.0.1:$socks_port

export SSL_CERT_FILE=$PWD/ca.pem HOME=$PWD AWS_EC2_METADATA_DISABLED=true QUORVALE_ECS_METADATA_DISABLED=true \
  AWS_ACCESS_KEY_ID=AKIDEXAMPLE AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY \
  AWS_REGION=us-east-1 AWS_ENDPOINT_URL=http://127.0.0.1:$plain_port QUORVALE_OSS_ENDPOINT=http://127.0.0.1:$plain_port
unset AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE AWS_PROFILE http_proxy HTTP_PROXY no_proxy NO_PROXY
mkdir -p .aliyun
printf '{"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "ossid",
 "access_key_secret": "osssecret", "region_id": "cn-test"}]}' >.aliyun/config.json

"$driver" -r "$ref" -i "$bam" --algo ReadWriter local.bam 2>local.log || { cat local.log >&2; fail local; }
samtools view local.bam >local.sam
samtools view -H --no-PG local.bam | grep -v "^@PG" >local.hdr

# name proxy ref-url bam-url [extra env...]; compares with the local run at -t 1 and 2 (-t 2 alone
# when threads=2: the -t 1 reads are those of the https routes).
run() {
  local name=$1 proxy=$2 r=$3 b=$4; shift 4
  for t in ${threads:-1 2}; do
    env http_proxy="$proxy" "$@" "$driver" -r "$r" -i "$b" -t $t --algo ReadWriter "$name.$t.bam" \
      2>"$name.$t.log" || { cat "$name.$t.log" >&2; fail "$name -t $t"; }
    samtools view "$name.$t.bam" | cmp -s - local.sam || fail "$name -t $t: records differ"
    samtools view -H --no-PG "$name.$t.bam" | grep -v "^@PG" | cmp -s - local.hdr || fail "$name -t $t: header differs"
    ! grep -q s3cr3t "$name.$t.log" || fail "$name: proxy password on standard error"
    ! samtools view -H "$name.$t.bam" | grep -c s3cr3t >/dev/null || fail "$name: proxy password in the header"
  done
}
https_ref="https://127.0.0.1:$tls_port/files/ref.fa" https_bam="https://127.0.0.1:$tls_port/files/bucket/x.bam"
http_bam="http://127.0.0.1:$plain_port/files/bucket/x.bam"
for via in tiny socks; do
  proxy_var=${via}_proxy
  proxy=${!proxy_var}
  run $via.https "$proxy" "$https_ref" "$https_bam"
  threads=2 run $via.http "$proxy" "$ref" "$http_bam"
  threads=2 run $via.s3 "$proxy" "$ref" "s3://bucket/x.bam"
  threads=2 run $via.oss "$proxy" "$ref" "oss://bucket/x.bam"
done
connects=$(grep -c "CONNECT 127.0.0.1:" tinyproxy.log || true)
[ "$connects" -gt 0 ] || fail "tinyproxy logged no CONNECT"
grep -q "CONNECT 127.0.0.1:$tls_port" tinyproxy.log || fail "no CONNECT to the https server"
socks_clients=$(grep -c "connected to" microsocks.log || true)
[ "$socks_clients" -gt 0 ] || fail "microsocks carried nothing"
# https stays TLS with the server: the tunnel carries no request line in clear.
! grep -q "GET /files" tinyproxy.log || fail "tinyproxy saw a request in clear"

# no_proxy hosts are reached directly: the proxies see nothing more.
run tiny.direct "$tiny_proxy" "$https_ref" "$https_bam" no_proxy=127.0.0.1
run socks.direct "$socks_proxy" "$https_ref" "$https_bam" no_proxy=127.0.0.1
[ "$(grep -c "CONNECT 127.0.0.1:" tinyproxy.log)" = "$connects" ] || fail "no_proxy run went through tinyproxy"
[ "$(grep -c "connected to" microsocks.log)" = "$socks_clients" ] || fail "no_proxy run went through microsocks"

# Bad input: proxy not listening, wrong password. A clear error, no output, no password shown.
closed=$(free_port)
bad() {  # name proxy expected-text
  if http_proxy="$2" "$driver" -r "$ref" -i "$http_bam" --algo ReadWriter "$1.bam" 2>"$1.log"; then
    fail "$1: accepted"
  fi
  [ ! -e "$1.bam" ] || fail "$1: output left"
  grep -qF "$3" "$1.log" || { cat "$1.log" >&2; fail "$1: no '$3' in the message"; }
  grep -qF "$http_bam" "$1.log" || { cat "$1.log" >&2; fail "$1: the URL is not named"; }
  ! grep -q -e s3cr3t -e wrongpw "$1.log" || fail "$1: password on standard error"
}
bad noproxy "http://user:s3cr3t@127.0.0.1:$closed" "Failed to connect: Connection refused"
bad nosocks "socks5://user:s3cr3t@127.0.0.1:$closed" "Failed to connect: Connection refused"
bad tinywrong "http://user:wrongpw@127.0.0.1:$tiny_port" "Unauthorized"
bad sockswrong "socks5://user:wrongpw@127.0.0.1:$socks_port" "Basic auth failed"
echo "remote inputs through proxies: OK"
