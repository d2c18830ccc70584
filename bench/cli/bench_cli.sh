#!/usr/bin/env bash
# Whole-process comparison of orvessa with the reference tools on one
# generated file: Blowfish CBC encryption and decryption next to
# `openssl enc -bf-cbc`, the MD5 digest next to md5sum. The runs alternate
# (ours, reference, ours, ...) so that both see the same machine state; the
# ratio is of the fastest run of each.
#
#   bench_cli.sh ORVESSA [MEGABYTES=200] [ROUNDS=5] [WORKDIR]
set -euo pipefail

orvessa=${1:?usage: bench_cli.sh ORVESSA [MEGABYTES] [ROUNDS] [WORKDIR]}
mb=${2:-200}
rounds=${3:-5}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/bench_cli.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

key=00112233445566778899aabbccddeeff
iv=0102030405060708
# The same key as raw bytes, for --key-file.
printf '\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff' > "$work/key"
# Blowfish needs OpenSSL's legacy provider from OpenSSL 3 on.
ossl=(openssl enc -bf-cbc -K "$key" -iv "$iv")
if openssl list -providers -provider legacy >/dev/null 2>&1; then
  ossl=(openssl enc -provider legacy -provider default -bf-cbc -K "$key" -iv "$iv")
fi

echo "generating ${mb} MB in $work"
head -c $((mb * 1000000)) /dev/urandom > "$work/plain"

now() { date +%s%N; }
# time_of VAR command...: runs once, adds the wall time in ns to the list VAR.
time_of() {
  local var=$1; shift
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  eval "$var+=($((t1 - t0)))"
}

ours_enc=(); ref_enc=(); ours_dec=(); ref_dec=(); ours_md5=(); ref_md5=()
ours() { "$orvessa" cipher "$@"; }
for ((i = 1; i <= rounds; i++)); do
  time_of ours_enc ours encrypt -q -m 1014 --key-file "$work/key" --iv "$iv" -o "$work/ours.enc" "$work/plain"
  time_of ref_enc "${ossl[@]}" -in "$work/plain" -out "$work/ref.enc"
  time_of ours_dec ours decrypt -q -m 1014 --key-file "$work/key" --iv "$iv" -o "$work/ours.dec" "$work/ours.enc"
  time_of ref_dec "${ossl[@]}" -d -in "$work/ref.enc" -out "$work/ref.dec"
  time_of ours_md5 ours hash -q "$work/plain"
  time_of ref_md5 md5sum "$work/plain"
  echo "round $i done"
done
cmp -s "$work/plain" "$work/ours.dec" || { echo "orvessa round trip differs" >&2; exit 1; }

min() { printf '%s\n' "$@" | sort -n | head -1; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local name=$1 ref_name=$2; shift 2
  local -n o=$1 r=$2
  local om rm omed rmed
  om=$(min "${o[@]}"); rm=$(min "${r[@]}")
  omed=$(median "${o[@]}"); rmed=$(median "${r[@]}")
  awk -v n="$name" -v rn="$ref_name" -v om="$om" -v rm="$rm" -v omed="$omed" -v rmed="$rmed" 'BEGIN {
    printf "%-22s %7.3f s   %-22s %7.3f s   ratio %.2f (medians %.3f / %.3f s, ratio %.2f)\n",
      n, om / 1e9, rn, rm / 1e9, om / rm, omed / 1e9, rmed / 1e9, omed / rmed }'
}
echo
echo "fastest of $rounds runs on ${mb} MB:"
report "orvessa encrypt 1014" "openssl enc -bf-cbc" ours_enc ref_enc
report "orvessa decrypt 1014" "openssl enc -d" ours_dec ref_dec
report "orvessa cipher hash" "md5sum" ours_md5 ref_md5
