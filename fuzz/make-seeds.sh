#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.
# Existing files of the same names are replaced; other files (e.g. saved crash inputs) are kept.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hex() { local b; for b in "$@"; do printf "\\x$b"; done; }
zeros() { head -c "$1" /dev/zero; }
ones() { head -c "$1" /dev/zero | tr '\0' '\377'; }
repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%s' "$1"; done; }
byte_sum() { od -An -v -tu1 "$1" | awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s + 0 }'; }
le32() { hex "$(printf %02x $(($1 & 255)))" "$(printf %02x $(($1 >> 8 & 255)))" \
             "$(printf %02x $(($1 >> 16 & 255)))" "$(printf %02x $(($1 >> 24 & 255)))"; }
be32() { hex "$(printf %02x $(($1 >> 24 & 255)))" "$(printf %02x $(($1 >> 16 & 255)))" \
             "$(printf %02x $(($1 >> 8 & 255)))" "$(printf %02x $(($1 & 255)))"; }

# Bytes 0..251 of a record with every page section stored; $1 is the signature.
record_body() {
    printf '%s' "$1"
    hex 40 50 60; zeros 29                          # misc, unwritten
    hex 05 0a 14 1e 28 32; zeros 2                  # reverb, unwritten
    hex 00 01 02 10 20 30 40 50 60 70; zeros 6      # delay, unwritten
    hex 01 02 03 04 05 06 07 08                     # chorus
    hex 01 20 30 40 50; zeros 3                     # noise gate, unwritten
    ones 164; zeros 8                               # fill, unwritten
}

# --- fuzz_record: 256-byte records
mkdir -p "$out/fuzz_record"
record_body KELVOR10 >"$work/body"
sum=$(byte_sum "$work/body")
{ cat "$work/body"; le32 "$sum"; } >"$work/valid-record"
zeros 256 >"$out/fuzz_record/zero"
cp "$work/valid-record" "$out/fuzz_record/valid"
{ cat "$work/body"; be32 "$sum"; } >"$out/fuzz_record/checksum-msb-first"
record_body KELVOR11 >"$work/badsig"
{ cat "$work/badsig"; le32 "$(byte_sum "$work/badsig")"; } >"$out/fuzz_record/bad-signature"

# --- fuzz_bank: preset.dat images
mkdir -p "$out/fuzz_bank"
{ cat "$work/valid-record"; zeros $((99 * 256)); } >"$work/records"
twice=$((2 * $(byte_sum "$work/records")))
{ hex 02 00 aa 55; cat "$work/records"; le32 "$twice"; } >"$work/bank"
cp "$work/bank" "$out/fuzz_bank/valid"
for cut in 3 4 1004 25604 25606; do head -c "$cut" "$work/bank" >"$out/fuzz_bank/truncated-$cut"; done
{ cat "$work/bank"; ones 64; } >"$out/fuzz_bank/oversize"
{ hex 03 00 aa 55; cat "$work/records"; le32 "$twice"; } >"$out/fuzz_bank/wrong-tag"
{ hex 55 aa 00 02; cat "$work/records"; le32 "$twice"; } >"$out/fuzz_bank/tag-msb-first"
{ hex 02 00 aa 55; cat "$work/records"; le32 $((twice + 2)); } >"$out/fuzz_bank/wrong-checksum"
{ hex 02 00 aa 55; cat "$work/records"; le32 $((twice / 2)); } >"$out/fuzz_bank/plain-sum-checksum"

# --- fuzz_names: presetname.txt texts
mkdir -p "$out/fuzz_names"
printf 'Studio\nStage\nPodcast\n' >"$out/fuzz_names/three-words"
{ repeat ABCDEFGHIJ 4; printf '\nNext\n'; } >"$out/fuzz_names/forty-char-name"
printf 'A B\n' >"$out/fuzz_names/two-on-one-line"
{ printf 'Caf'; hex e9; printf '\r\nSolo\r\n'; } >"$out/fuzz_names/latin1-byte"
{ repeat abcdefghij 20; printf '\nTail\n'; } >"$out/fuzz_names/long-word"

# --- fuzz_presetjson: one preset as velmoractl exports it, and near misses
mkdir -p "$out/fuzz_presetjson"
printf '{\n  "preset": 3,\n  "name": "Caf\xc3\xa9",\n  "entries": {\n    "gate.on": 1,\n    "reverb.time": 60,\n    "delay.type": 3,\n    "chorus.speed": 1,\n    "misc.fx": 127\n  }\n}\n' \
    >"$out/fuzz_presetjson/export"
printf '{"entries":{"delay.type":4,"reverb.tim":1,"eq.b3.freq":1000,"misc.dry":1.5},"x":null}' \
    >"$out/fuzz_presetjson/refused"
printf '{"name":"\xc4\x80","preset":100,"entries":{"misc.fx":18446744073709551615}}' \
    >"$out/fuzz_presetjson/beyond"
# Text no preset needs: deep nesting, long strings and numbers, many keys.
repeat '[' 100000 >"$out/fuzz_presetjson/deep-arrays"
{ repeat '{"a":' 5000; printf 1; repeat '}' 5000; } >"$out/fuzz_presetjson/deep-objects"
{ printf '{"name":"'; repeat 'x' 200000; printf '","entries":{"misc.dry":'; repeat 7 400; printf '}}'; } \
    >"$out/fuzz_presetjson/long-string-and-number"
{ printf '{"entries":{'; for ((i = 0; i < 20000; i++)); do printf '"k%d":1,' "$i"; done; printf '"k":1}}'; } \
    >"$out/fuzz_presetjson/many-keys"
printf '{"entries":{"misc.dry":1,"misc.dry":2},"x":{"a":[1,{"b":2}]}}' >"$out/fuzz_presetjson/twice-and-deeper"

# --- fuzz_keptedits: the file of kept edits
mkdir -p "$out/fuzz_keptedits"
{ printf 'velmora unsaved preset 1\nfolder /home/u/My%%20Presets\npreset 7\nrecord '
  od -An -v -tx1 "$work/valid-record" | tr -d ' \n'; printf '\n'; } >"$out/fuzz_keptedits/kept"
printf 'velmora unsaved preset 1\nfolder /f\npreset 100\nrecord 00\n' >"$out/fuzz_keptedits/refused"

# --- fuzz_settings: the panel's settings file
mkdir -p "$out/fuzz_settings"
printf '[presets]\nlast=42\n\n[background]\nnotify=false\n\n[response]\nopen=true\n' \
    >"$out/fuzz_settings/settings"
printf '[presets]\nlast=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1b)\n' >"$out/fuzz_settings/variant"

# --- fuzz_ctl: argument vectors (words separated by zero bytes; two zero bytes, then stdin)
mkdir -p "$out/fuzz_ctl"
words() { local w first=1; for w in "$@"; do ((first)) || printf '\0'; printf '%s' "$w"; first=0; done; }
words bank show b.dat Rock --json >"$out/fuzz_ctl/show"
words bank check b.dat >"$out/fuzz_ctl/check"
words bank diff b.dat 0 Lead --json >"$out/fuzz_ctl/diff"
words bank rename b.dat 7 Solo >"$out/fuzz_ctl/rename"
words bank copy b.dat Clean 9 --json >"$out/fuzz_ctl/copy"
words entries --json >"$out/fuzz_ctl/entries"
words apply --bank b.dat --preset 1 --set delay.type=3 --dry-run --json >"$out/fuzz_ctl/apply"
{ words bank import b.dat 5; printf '\0\0{"name":"Neu","entries":{"reverb.time":7}}'; } \
    >"$out/fuzz_ctl/import"
words status --json >"$out/fuzz_ctl/status"

echo "seeds written to $out"
