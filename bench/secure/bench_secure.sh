#!/usr/bin/env bash
# Whole-process timings of the secure-file commands on a workstation made
# for the run:
#  1. `orvessa encrypt -m 1014` of one large file in place, next to what it
#     replaces: `openssl enc -bf-cbc` to a second file plus `shred -n 1 -u`
#     of the plaintext; `orvessa decrypt` next to `openssl enc -d -bf-cbc`.
#     Runs alternate; the ratio is of the fastest run of each.
#  2. many 4 KiB files encrypted in one call for two users: files per second,
#     in the work folder and, when there is one, on a memory file system
#     (where flushing to the disk costs nothing, so what is left is the
#     processor's work).
#
#   bench_secure.sh ORVESSA [MIB=256] [ROUNDS=3] [FILES=10000] [WORKDIR]
set -euo pipefail

orvessa=${1:?usage: bench_secure.sh ORVESSA [MIB] [ROUNDS] [FILES] [WORKDIR]}
mib=${2:-256}
rounds=${3:-3}
nfiles=${4:-10000}
work=${5:-$(mktemp -d "${TMPDIR:-/tmp}/bench_secure.XXXXXX")}
rm -rf "$work"
mkdir -p "$work"
export ORVESSA_ROOT=$work/root
shm=""
cleanup() {
  "$orvessa" logout >/dev/null 2>&1 || true
  rm -rf "$work"
  [ -n "$shm" ] && rm -rf "$shm"
}
trap cleanup EXIT

key=00112233445566778899aabbccddeeff
iv=0102030405060708
ossl=(openssl enc -bf-cbc -K "$key" -iv "$iv")
if openssl list -providers -provider legacy >/dev/null 2>&1; then
  ossl=(openssl enc -provider legacy -provider default -bf-cbc -K "$key" -iv "$iv")
fi

printf 'bench-pw-1\n' | "$orvessa" init --user alice --key-bits 1024 --password-stdin >/dev/null
printf 'bench-pw-1\n' | "$orvessa" login alice --password-stdin >/dev/null
printf 'bench-pw-2\n' | "$orvessa" user add bob --password-stdin >/dev/null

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
min() { printf '%s\n' "$@" | sort -n | head -1; }

echo "generating ${mib} MiB in $work"
head -c $((mib * 1048576)) /dev/urandom > "$work/plain"
cp "$work/plain" "$work/file"
sync

ours_enc=(); ref_enc=(); ours_dec=(); ref_dec=()
for ((i = 1; i <= rounds; i++)); do
  time_of ours_enc "$orvessa" encrypt -q -m 1014 "$work/file"
  cp "$work/plain" "$work/copy"
  sync
  t0=$(now)
  "${ossl[@]}" -in "$work/copy" -out "$work/ref.enc"
  shred -n 1 -u "$work/copy"
  t1=$(now)
  ref_enc+=($((t1 - t0)))
  time_of ours_dec "$orvessa" decrypt -q "$work/file"
  time_of ref_dec "${ossl[@]}" -d -in "$work/ref.enc" -out "$work/ref.dec"
  rm -f "$work/ref.dec"
  echo "round $i done"
done
cmp -s "$work/plain" "$work/file" || { echo "orvessa round trip differs" >&2; exit 1; }
rm -f "$work/file" "$work/ref.enc" "$work/plain"

report() {
  local name=$1 ref_name=$2; shift 2
  local -n o=$1 r=$2
  local om rm
  om=$(min "${o[@]}"); rm=$(min "${r[@]}")
  awk -v n="$name" -v rn="$ref_name" -v om="$om" -v rm="$rm" 'BEGIN {
    printf "%-24s %7.3f s   %-32s %7.3f s   ratio %.2f\n", n, om / 1e9, rn, rm / 1e9, om / rm }'
}

many() {
  local dir=$1 where=$2
  mkdir -p "$dir"
  head -c $((nfiles * 4096)) /dev/urandom | split -b 4096 -a 5 -d - "$dir/f"
  sync
  local t0 t1
  t0=$(now)
  "$orvessa" encrypt -q -r bob -m 1014 "$dir"/f* >/dev/null
  t1=$(now)
  awk -v n="$nfiles" -v t="$((t1 - t0))" -v w="$where" 'BEGIN {
    printf "%d files of 4 KiB for two users (%s): %.2f s, %.0f files/s\n", n, w, t / 1e9, n / (t / 1e9) }'
  rm -rf "$dir"
}

echo
echo "fastest of $rounds runs on ${mib} MiB:"
report "orvessa encrypt 1014" "openssl enc -bf-cbc + shred -n1 -u" ours_enc ref_enc
report "orvessa decrypt" "openssl enc -d -bf-cbc" ours_dec ref_dec
echo
many "$work/many" "work folder"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/bench_secure.XXXXXX)
  many "$shm/many" "memory file system"
fi
