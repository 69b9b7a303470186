#!/usr/bin/env bash
# End-to-end reads of remote inputs: the loopback server of the client tests
# serves a BAM, its .bai and a reference over http, https (test CA through
# SSL_CERT_FILE) and fake path-style s3://; the outputs must equal the local
# run's. Usage: remote_check.sh DRIVER SERVER_PY REF BAM WORKDIR
# Exits 77 (skipped) without samtools or openssl.
set -euo pipefail
driver=$1 server=$2 ref=$3 bam=$4 work=$5
command -v samtools >/dev/null || exit 77
command -v openssl >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work/root/bucket"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

cp "$ref" root/ref.fa && cp "$ref.fai" root/ref.fa.fai
cp "$bam" root/bucket/x.bam && cp "$bam.bai" root/bucket/x.bam.bai
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj /CN=test-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
  -out server.pem 2>/dev/null
start() {  # scheme-specific server; sets port
  rm -f port
  python3 "$server" --port-file port --log log --root root --idle 120 "$@" &
  pid=$!
  for _ in $(seq 100); do [ -f port ] && break; sleep 0.1; done
  [ -f port ] || fail "server did not start"
  port=$(cat port)
}

"$driver" -r "$ref" -i "$bam" --algo ReadWriter local.bam 2>local.log || { cat local.log >&2; fail local; }
samtools view local.bam >local.sam
samtools view -H --no-PG local.bam | grep -v "^@PG" >local.hdr

check() {  # name ref-url bam-url
  for t in 1 8; do
    "$driver" -r "$2" -i "$3" -t $t --algo ReadWriter "$1.$t.bam" 2>"$1.$t.log" ||
      { cat "$1.$t.log" >&2; fail "$1 -t $t"; }
    samtools view "$1.$t.bam" | cmp -s - local.sam || fail "$1 -t $t: records differ"
    samtools view -H --no-PG "$1.$t.bam" | grep -v "^@PG" | cmp -s - local.hdr || fail "$1 -t $t: header differs"
  done
}

start
check http "http://127.0.0.1:$port/files/ref.fa" "http://127.0.0.1:$port/files/bucket/x.bam"
# No index is ever written beside a URL; a missing one is an error.
if "$driver" -r "$ref" -i "http://127.0.0.1:$port/files/ref.fa" --algo ReadWriter nobai.bam 2>nobai.log; then
  fail "a BAM URL without index was accepted"
fi
[ ! -e nobai.bam ] || fail "output left after a failed run"
# Passwords and signatures in URLs never reach standard error.
"$driver" -r "$ref" -i "http://u:hunter2@127.0.0.1:$port/files/missing.bam?X-Amz-Signature=abcdef" \
  --algo ReadWriter gone.bam 2>gone.log && fail "missing URL accepted"
! grep -q -e hunter2 -e abcdef gone.log || fail "URL secret on standard error"
# A served FASTA rewrapped under its old index: refused at the first fetch, naming both URLs.
samtools faidx -n 50 "$ref" chr1 chr2 >root/stale.fa && cp "$ref.fai" root/stale.fa.fai
"$driver" -r "http://127.0.0.1:$port/files/stale.fa" -i "$bam" -t 1 --algo ReadWriter stale.cram 2>stale.log &&
  fail "a stale remote index was accepted"
grep -qF "FASTA index http://127.0.0.1:$port/files/stale.fa.fai does not match http://127.0.0.1:$port/files/stale.fa at contig chr1: its first line of bases does not end after 60 bases" stale.log ||
  { cat stale.log >&2; fail "stale: message"; }
[ ! -e stale.cram ] || fail "stale: output left"
# A server that ignores Range or stalls mid-file: EIO naming the URL, no output.
for quirk in norange stallfill; do
  QUORVALE_HTTP_TIMEOUT=1 "$driver" -r "$ref" -i "http://127.0.0.1:$port/quirk/$quirk/bucket/x.bam" \
    --algo ReadWriter $quirk.bam 2>$quirk.log && fail "$quirk accepted"
  grep -q "quirk/$quirk/bucket/x.bam" $quirk.log || { cat $quirk.log >&2; fail "$quirk: no URL in the message"; }
  [ ! -e $quirk.bam ] || fail "$quirk: output left"
  # The failure's dump names the request and the status, no header or body byte.
  ! grep -qi -e '^Content-' -e '^Last-Modified' -e '^Range:' -e '^Connection:' $quirk.log ||
    { cat $quirk.log >&2; fail "$quirk: headers on standard error"; }
  ! LC_ALL=C grep -q '[^[:print:][:space:]]' $quirk.log || fail "$quirk: raw bytes on standard error"
done
# The same with a password in the URL: masked in every line.
QUORVALE_HTTP_TIMEOUT=1 "$driver" -r "$ref" -i "http://u:hunter2@127.0.0.1:$port/quirk/norange/bucket/x.bam" \
  --algo ReadWriter norange.bam 2>norange.log && fail "norange with a password accepted"
grep -q "quirk/norange/bucket/x.bam" norange.log || { cat norange.log >&2; fail "norange: no URL in the message"; }
! grep -q hunter2 norange.log || { cat norange.log >&2; fail "norange: password on standard error"; }
kill "$pid"; wait "$pid" 2>/dev/null || true
# The server gone: the reference, a read input and a -d VCF name the error code, then the cause
# that the exchange's dump ends with.
url=http://127.0.0.1:$port
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  "$driver" $args 2>gone.log && fail "$what: accepted"
  grep -qxF "Error: Failed to open $what: Input/output error; connection refused by 127.0.0.1:$port" gone.log ||
    { cat gone.log >&2; fail "$what: message"; }
done <<CASES
FASTA file $url/ref.fa|-r $url/ref.fa -i $bam --algo ReadWriter o.bam
$url/x.bam|-r $ref -i $url/x.bam --algo ReadWriter o.bam
vcf file $url/d.vcf.gz|-r $ref -i $bam --algo Zurudurev -d $url/d.vcf.gz o.vcf.gz
CASES
[ ! -e o.bam ] && [ ! -e o.vcf.gz ] || fail "output left by a refused run"

start --cert server.pem --key server.key
SSL_CERT_FILE=$PWD/ca.pem check https "https://127.0.0.1:$port/files/ref.fa" "https://127.0.0.1:$port/files/bucket/x.bam"
# The independent reader counts the same records through the same URL.
[ "$(CURL_CA_BUNDLE=$PWD/ca.pem samtools view -c "https://127.0.0.1:$port/files/bucket/x.bam")" = \
  "$(samtools view -c "$bam")" ] || fail "samtools count over https differs"
# TLS is verified: without the test CA the server is refused.
if "$driver" -r "$ref" -i "https://127.0.0.1:$port/files/bucket/x.bam" --algo ReadWriter untrusted.bam 2>untrusted.log; then
  fail "an untrusted server was accepted"
fi
grep -qF "Input/output error; TLS handshake failed: certificate verify failed (" untrusted.log ||
  { cat untrusted.log >&2; fail "untrusted: no cause"; }
kill "$pid"; wait "$pid" 2>/dev/null || true

start
secret=wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY token=session-token-e2e
export HOME=$PWD AWS_EC2_METADATA_DISABLED=true AWS_ACCESS_KEY_ID=AKIDEXAMPLE AWS_SECRET_ACCESS_KEY=$secret \
  AWS_SESSION_TOKEN=$token AWS_REGION=us-east-1 AWS_ENDPOINT_URL=http://127.0.0.1:$port
unset AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE AWS_PROFILE
check s3 "$ref" "s3://bucket/x.bam"
# A missing object dumps the exchange: no secret on standard error or in @PG.
"$driver" -r "$ref" -i "s3://bucket/missing.bam" --algo ReadWriter missing.bam 2>missing.log && fail "missing object accepted"
for f in s3.1.log s3.8.log missing.log; do
  ! grep -qF -e "$secret" -e "$token" "$f" || fail "secret in $f"
done
! samtools view -H s3.1.bam | grep -cF -e "$secret" -e "$token" >/dev/null || fail "secret in @PG"
mkdir -p .aliyun
printf '{"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "ossid",
 "access_key_secret": "osssecret", "region_id": "cn-test"}]}' >.aliyun/config.json
QUORVALE_ECS_METADATA_DISABLED=true QUORVALE_OSS_ENDPOINT=http://127.0.0.1:$port check oss "$ref" "oss://bucket/x.bam"
! grep -qF osssecret oss.1.log oss.8.log || fail "oss secret on standard error"
# Remote outputs are refused, nothing written.
if "$driver" -r "$ref" -i "$bam" --algo ReadWriter s3://bucket/out.bam 2>out.log; then fail "s3 output accepted"; fi
[ ! -e root/bucket/out.bam ] || fail "s3 output written"
echo "remote inputs: OK"
