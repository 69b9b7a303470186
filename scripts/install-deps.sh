#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# only those that are missing. Quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libssl-dev liblmdb-dev
  libboost-dev nlohmann-json3-dev liblapack-dev liblapacke-dev
  samtools bcftools tabix mosdepth libhts-dev
  python3 python3-numpy python3-scipy python3-pysam python3-botocore libpython3-dev
  tinyproxy microsocks
  vt-examples
  bwa art-nextgen-simulation-tools dwgsim
  libxgboost-dev xgboost python3-xgboost
  libhdf5-dev hdf5-tools python3-h5py
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
