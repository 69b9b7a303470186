#!/usr/bin/env bash
# Remote vs local input speed: a BAM served over https by the loopback test
# server. BAM=in.bam REF=ref.fa use a given sorted, indexed BAM (e.g. the one
# bench/python/make_data.py writes); otherwise COPIES copies of the demo
# subset (sorted copies compress about 20-fold: 400 give only 11 MB). Prints wall seconds of ReadWriter local/https/s3/oss,
# of samtools view -@2 -b plus index over the same URL, and curl's rate.
# Usage: run_bench.sh DRIVER [COPIES] [WORKDIR]
set -euo pipefail
driver=$(realpath "$1") copies=${2:-400} work=${3:-/tmp/qv_remote_bench}
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/root/bucket" && cd "$work"
if [ -n "${BAM:-}" ]; then
  ln -sf "$(realpath "$BAM")" root/bucket/x.bam
  ln -sf "$(realpath "$BAM").bai" root/bucket/x.bam.bai
elif [ ! -f root/bucket/x.bam.bai ]; then
  files=(); for _ in $(seq "$copies"); do files+=("$src/tests/e2e/data/demo_subset.bam"); done
  samtools cat -o cat.bam "${files[@]}"
  samtools sort -@2 -o root/bucket/x.bam cat.bam && rm cat.bam && samtools index root/bucket/x.bam
fi
ref=${REF:-$src/demo/ref.fa}
cp "$ref" root/ref.fa && cp "$ref.fai" root/ref.fa.fai
if [ ! -f ca.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem 2>/dev/null
fi
rm -f port
python3 "$src/tests/base/http/http_test_server.py" --port-file port --log log --root root --idle 600 \
  --cert server.pem --key server.key &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -f port ] && break; sleep 0.1; done
url=https://127.0.0.1:$(cat port)/files/bucket/x.bam
export SSL_CERT_FILE=$PWD/ca.pem CURL_CA_BUNDLE=$PWD/ca.pem
secs() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
echo "input $(stat -L -c %s root/bucket/x.bam) bytes"
echo "curl rate (bytes/s): $(curl -s -o /dev/null -w '%{speed_download}' "$url")"
local_s=$(secs "$driver" -r root/ref.fa -i root/bucket/x.bam -t 2 --algo ReadWriter local.bam)
https_s=$(secs "$driver" -r root/ref.fa -i "$url" -t 2 --algo ReadWriter https.bam)
sam_s=$(secs bash -c "samtools view -@2 -b -o sam.bam '$url' && samtools index sam.bam")
echo "local ReadWriter:        $local_s s"
echo "https ReadWriter:        $https_s s  (ratio to local $(echo "scale=2; $https_s / $local_s" | bc))"
echo "samtools view+index:     $sam_s s  (ours / samtools $(echo "scale=2; $https_s / $sam_s" | bc))"
echo "S3 and OSS differ from https only by the signer; run them with AWS_ENDPOINT_URL / QUORVALE_OSS_ENDPOINT."
