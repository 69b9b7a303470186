#!/usr/bin/env bash
# Remote vs local input speed: a BAM served over https by the loopback test
# server in its --bench mode (bodies sent from the file in 1 MiB writes), with
# its own test CA through SSL_CERT_FILE / CURL_CA_BUNDLE. Without BAM= and
# REF=, READS simulated pairs (bench/python/make_data.py, seed 11; default
# 1,700,000, a BAM of 236 MB) are made once in WORKDIR. Prints curl's
# rate, then wall and CPU seconds of ReadWriter (-t 2) on the local file and on
# the https, s3:// and oss:// names of it, and of `samtools view -@2 -b` plus
# `samtools index` of the https URL, with the ratios and the https run's
# request count from the server log. Runs take turns for REPS rounds (default
# 3) and the medians are printed, as the machine is shared. NGINX_BIN=path serves
# the same files with that nginx binary instead (e.g. from Debian's nginx
# package) to cross-check the server's share.
# Usage: [REPS=3] [NGINX_BIN=nginx] run_bench.sh DRIVER [WORKDIR] [READS]
set -euo pipefail
driver=$(realpath "$1") work=${2:-/tmp/qv_remote_bench} reads=${3:-1700000} REPS=${REPS:-3}
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/root/bucket" && cd "$work"
if [ -n "${BAM:-}" ]; then
  ln -sf "$(realpath "$BAM")" root/bucket/x.bam
  ln -sf "$(realpath "$BAM").bai" root/bucket/x.bam.bai
  cp "$REF" root/ref.fa && cp "$REF.fai" root/ref.fa.fai
elif [ ! -f root/bucket/x.bam.bai ] || [ -L root/bucket/x.bam ]; then
  rm -f root/bucket/x.bam root/bucket/x.bam.bai
  /usr/bin/python3 "$src/bench/python/make_data.py" root/ref.fa "$reads" | samtools view -@2 -b -o root/bucket/x.bam -
  samtools index root/bucket/x.bam && samtools faidx root/ref.fa
fi
if [ ! -f ca.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem 2>/dev/null
fi
rm -f port log
if [ -n "${NGINX_BIN:-}" ]; then
  # An independent server as a cross-check (signatures of s3:// and oss://
  # requests are not checked; the path-style names map onto the same root).
  mkdir -p nginx && log=nginx/access.log && : >"$log"
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >port
  cat >nginx/nginx.conf <<EOF
daemon off;
worker_processes 2;
pid $PWD/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log $PWD/$log;
  client_body_temp_path $PWD/nginx; proxy_temp_path $PWD/nginx; fastcgi_temp_path $PWD/nginx;
  uwsgi_temp_path $PWD/nginx; scgi_temp_path $PWD/nginx;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$(cat port) ssl;
    ssl_certificate $PWD/server.pem;
    ssl_certificate_key $PWD/server.key;
    root $PWD/root;
    location /files/ { alias $PWD/root/; }
  }
}
EOF
  "$NGINX_BIN" -p "$PWD/nginx" -c "$PWD/nginx/nginx.conf" -e "$PWD/nginx/error.log" &
  sleep 0.5
else
  log=log
  python3 "$src/tests/base/http/http_test_server.py" --bench --port-file port --log log --root root --idle 600 \
    --cert server.pem --key server.key &
fi
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -f port ] && break; sleep 0.1; done
endpoint=https://127.0.0.1:$(cat port)
url=$endpoint/files/bucket/x.bam
mkdir -p home/.aliyun
printf '{"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "ossid",
 "access_key_secret": "osssecret", "region_id": "cn-test"}]}' >home/.aliyun/config.json
export SSL_CERT_FILE=$PWD/ca.pem CURL_CA_BUNDLE=$PWD/ca.pem HOME=$PWD/home \
  AWS_EC2_METADATA_DISABLED=true QUORVALE_ECS_METADATA_DISABLED=true AWS_ACCESS_KEY_ID=AKIDEXAMPLE \
  AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY AWS_REGION=us-east-1 \
  AWS_ENDPOINT_URL=$endpoint QUORVALE_OSS_ENDPOINT=$endpoint
unset AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE AWS_PROFILE http_proxy HTTP_PROXY
# "wall cpu" seconds; a failed run stops the bench.
timed() {
  /usr/bin/time -f "%e %U %S" -o time.txt "$@" >/dev/null 2>err.txt || { cat err.txt >&2; exit 1; }
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' time.txt
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
rw=("$driver" -r root/ref.fa -t 2)
run() {
  case $1 in
    local) timed "${rw[@]}" -i root/bucket/x.bam --algo ReadWriter local.bam ;;
    https) timed "${rw[@]}" -i "$url" --algo ReadWriter https.bam ;;
    s3) timed "${rw[@]}" -i s3://bucket/x.bam --algo ReadWriter s3.bam ;;
    oss) timed "${rw[@]}" -i oss://bucket/x.bam --algo ReadWriter oss.bam ;;
    samtools) timed bash -c "samtools view -@2 -b -o sam.bam '$url' && samtools index sam.bam" ;;
  esac
}
echo "input $(stat -L -c %s root/bucket/x.bam) bytes, $REPS rounds (medians)"
for _ in 1 2; do
  echo "curl rate: $(curl -s -o /dev/null -w '%{speed_download}' "$url" | awk '{printf "%.0f MB/s", $1 / 1e6}')"
done
runs=(local https s3 oss samtools)
declare -A wall cpu
for round in $(seq "$REPS"); do
  for r in "${runs[@]}"; do
    : >"$log"
    out=$(run "$r")
    read -r w c <<<"$out"
    wall[$r]+="$w " cpu[$r]+="$c "
    [ "$r" = https ] && requests=$(grep -c 'GET /' "$log" || true)
  done
done
for r in "${runs[@]}"; do
  # shellcheck disable=SC2086
  wall[$r]=$(median ${wall[$r]}) cpu[$r]=$(median ${cpu[$r]})
done
printf "%-26s %8s %8s  %s\n" run "wall s" "cpu s" ratio
printf "%-26s %8s %8s\n" "ReadWriter local" "${wall[local]}" "${cpu[local]}"
printf "%-26s %8s %8s  %s x local (floor 1.3, stretch 1.1); %s GETs\n" "ReadWriter https" "${wall[https]}" \
  "${cpu[https]}" "$(ratio "${wall[https]}" "${wall[local]}")" "$requests"
printf "%-26s %8s %8s  https/s3 %s (at least 0.95)\n" "ReadWriter s3://" "${wall[s3]}" "${cpu[s3]}" \
  "$(ratio "${wall[https]}" "${wall[s3]}")"
printf "%-26s %8s %8s  https/oss %s (at least 0.95)\n" "ReadWriter oss://" "${wall[oss]}" "${cpu[oss]}" \
  "$(ratio "${wall[https]}" "${wall[oss]}")"
printf "%-26s %8s %8s  https ReadWriter / this %s (floor 1.2, stretch 1.0)\n" "samtools view -@2 + index" \
  "${wall[samtools]}" "${cpu[samtools]}" "$(ratio "${wall[https]}" "${wall[samtools]}")"
for f in https s3 oss; do
  cmp -s <(samtools view "$f.bam") <(samtools view local.bam) || echo "records of $f.bam differ from local.bam" >&2
done
