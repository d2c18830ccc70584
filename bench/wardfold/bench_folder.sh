#!/usr/bin/env bash
# The folder pass, whole-process: `orvessa folder add` (encrypt every file),
# `folder rule` with a new method (decrypt and encrypt every file) over many
# small files and over one large file. Next to it, in the same run: `cp -a`
# of the same folder (what rewriting each file beside itself costs at least)
# and `openssl enc -rc4` over the large file (the cipher's own cost). The
# pass commits each file to the disk before it renames it into place, so the
# references are timed with a `sync` of their output as well.
#
#   bench_folder.sh ORVESSA [FILES=10000] [MEGABYTES=256] [WORKDIR]
set -euo pipefail

orvessa=$(realpath "${1:?usage: bench_folder.sh ORVESSA [FILES] [MEGABYTES] [WORKDIR]}")
files=${2:-10000}
mb=${3:-256}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/bench_folder.XXXXXX")}
rm -rf "$work"
mkdir -p "$work"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export ORVESSA_ROOT="$work/root"

echo "bench-pw-1" | "$orvessa" init --user bench --min-length 6 --password-stdin >/dev/null
echo "bench-pw-1" | "$orvessa" login bench --password-stdin >/dev/null

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
rate() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo $((t1 - t0))
}

echo "generating $files files of 4 KiB"
mkdir "$work/small"
head -c $((files * 4096)) /dev/urandom | split -a 5 -d -b 4096 - "$work/small/f"
small_mb=$(awk -v n="$files" 'BEGIN { printf "%.1f", n * 4096 / 1e6 }')

copy_sync() { cp -a "$1" "$2" && sync -f "$2"; }
copy=$(timed copy_sync "$work/small" "$work/small.copy")
# The same files encrypted one by one by the secure-file command, in one process.
one_by_one() { (cd "$1" && find . -maxdepth 1 -type f -print0 | xargs -0 "$orvessa" encrypt -q -m 1002); }
each=$(timed one_by_one "$work/small.copy")
chmod -R u+w "$work/small.copy"
rm -rf "$work/small.copy"
add=$(timed "$orvessa" folder add -q "$work/small")
rule=$(timed "$orvessa" folder rule -q -m blowfish-cbc "$work/small")
echo
echo "$files files of 4 KiB ($small_mb MB):"
echo "  cp -a + sync            $(secs "$copy") s  $(rate "$files" "$copy") files/s"
echo "  encrypt, file by file   $(secs "$each") s  $(rate "$files" "$each") files/s  $(rate "$small_mb" "$each") MB/s"
echo "  folder add (encrypt)    $(secs "$add") s  $(rate "$files" "$add") files/s  $(rate "$small_mb" "$add") MB/s  ($(ratio "$add" "$each") x file by file, $(ratio "$add" "$copy") x cp -a + sync)"
echo "  folder rule (re-encrypt) $(secs "$rule") s  $(rate "$files" "$rule") files/s  $(rate "$small_mb" "$rule") MB/s"
"$orvessa" folder remove "$work/small" >/dev/null
chmod -R u+w "$work/small"
rm -rf "$work/small"

echo "generating one file of $mb MiB"
mkdir "$work/large"
head -c $((mb * 1048576)) /dev/urandom > "$work/large/big"
cp "$work/large/big" "$work/big.plain"
# RC4 needs OpenSSL's legacy provider from OpenSSL 3 on.
ossl=(openssl enc -rc4 -K 00112233445566778899aabbccddeeff)
if openssl list -providers -provider legacy >/dev/null 2>&1; then
  ossl=(openssl enc -provider legacy -provider default -rc4 -K 00112233445566778899aabbccddeeff)
fi
ossl_sync() { "${ossl[@]}" -in "$1" -out "$2" && sync -f "$2"; }
ossl=$(timed ossl_sync "$work/big.plain" "$work/big.ref")
cp "$work/big.plain" "$work/big.each"
leach=$(timed "$orvessa" encrypt -q -m 1002 "$work/big.each")
rm -f "$work/big.each"
ladd=$(timed "$orvessa" folder add -q "$work/large")
lrule=$(timed "$orvessa" folder rule -q -m blowfish-cbc "$work/large")
ldec=$(timed "$orvessa" folder remove --decrypt -q "$work/large")
cmp -s "$work/large/big" "$work/big.plain" || { echo "round trip differs" >&2; exit 1; }
large_mb=$(awk -v n="$mb" 'BEGIN { printf "%.1f", n * 1048576 / 1e6 }')
echo
echo "one file of $mb MiB ($large_mb MB):"
echo "  openssl enc -rc4 + sync     $(secs "$ossl") s  $(rate "$large_mb" "$ossl") MB/s"
echo "  encrypt (rc4)               $(secs "$leach") s  $(rate "$large_mb" "$leach") MB/s"
echo "  folder add (rc4)            $(secs "$ladd") s  $(rate "$large_mb" "$ladd") MB/s  ($(ratio "$ladd" "$leach") x encrypt, $(ratio "$ladd" "$ossl") x openssl + sync)"
echo "  folder rule (rc4 -> bf-cbc) $(secs "$lrule") s  $(rate "$large_mb" "$lrule") MB/s"
echo "  folder remove --decrypt     $(secs "$ldec") s  $(rate "$large_mb" "$ldec") MB/s"
"$orvessa" logout >/dev/null
