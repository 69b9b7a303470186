#!/usr/bin/env bash
# Remote input speed through proxies: an https BAM made as in run_bench.sh (COPIES
# copies of the demo subset, default 7300, about 200 MB) read by ReadWriter
# directly, through a private tinyproxy (CONNECT with Basic authentication)
# and through a private microsocks (SOCKS5 with user/password), in one run;
# samtools view through tinyproxy is the peer. Prints wall seconds and the
# speed ratio to the direct run (floor 0.8, stretch 0.95).
# Usage: run_proxy_bench.sh DRIVER [COPIES] [WORKDIR]
set -euo pipefail
driver=$(realpath "$1") copies=${2:-7300} work=${3:-/tmp/qv_proxy_bench}
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/root/bucket" && cd "$work"
if [ ! -f root/bucket/x.bam.bai ]; then
  files=(); for _ in $(seq "$copies"); do files+=("$src/tests/e2e/data/demo_subset.bam"); done
  samtools cat -o cat.bam "${files[@]}"
  samtools sort -@2 -o root/bucket/x.bam cat.bam && rm cat.bam && samtools index root/bucket/x.bam
fi
cp "$src/demo/ref.fa" "$src/demo/ref.fa.fai" root/
if [ ! -f ca.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem 2>/dev/null
fi
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done' EXIT
rm -f port
python3 "$src/tests/base/http/http_test_server.py" --bench --port-file port --log log --root root --idle 900 \
  --cert server.pem --key server.key 2>server.err &
pids+=($!)
tiny_port=$(free_port) socks_port=$(free_port)
printf 'Port %s\nListen 127.0.0.1\nTimeout 120\nAllow 127.0.0.1\nBasicAuth user pw\nLogLevel Warning\nLogFile "%s"\n' \
  "$tiny_port" "$PWD/tinyproxy.log" >tinyproxy.conf
tinyproxy -d -c tinyproxy.conf &
pids+=($!)
microsocks -i 127.0.0.1 -p "$socks_port" -u user -P pw >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -f port ] && break; sleep 0.1; done
sleep 0.5
url=https://127.0.0.1:$(cat port)/files/bucket/x.bam
export SSL_CERT_FILE=$PWD/ca.pem CURL_CA_BUNDLE=$PWD/ca.pem
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
secs() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || echo "run failed: $*" >&2; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
rw() { env "$@" "$driver" -r root/ref.fa -i "$url" -t 2 --algo ReadWriter out.bam; }
echo "input $(stat -c %s root/bucket/x.bam) bytes"
direct_s=$(secs rw)
tiny_s=$(secs rw http_proxy=http://user:pw@127.0.0.1:$tiny_port)
socks_s=$(secs rw http_proxy=socks5://user:pw@127.0.0.1:$socks_port)
sam_direct_s=$(secs samtools view -@2 -b -o sam.bam "$url")
sam_tiny_s=$(secs env https_proxy=http://user:pw@127.0.0.1:$tiny_port samtools view -@2 -b -o sam.bam "$url")
ratio() { echo "scale=2; $1 / $2" | bc; }
echo "| run | wall s | speed vs direct |"
echo "|---|---|---|"
echo "| ReadWriter direct | $direct_s | 1.00 |"
echo "| ReadWriter via tinyproxy | $tiny_s | $(ratio "$direct_s" "$tiny_s") |"
echo "| ReadWriter via microsocks | $socks_s | $(ratio "$direct_s" "$socks_s") |"
echo "| samtools view direct | $sam_direct_s | 1.00 |"
echo "| samtools view via tinyproxy | $sam_tiny_s | $(ratio "$sam_direct_s" "$sam_tiny_s") |"
