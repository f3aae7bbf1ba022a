#!/usr/bin/env bash
# Generates the spoken German words of the number voice once; the WAVE files
# are checked in under recordings/ and compiled into the library.
# Needs espeak-ng (German voice) and sox. Usage: voice/make-recordings.sh
set -euo pipefail
cd "$(dirname "$0")"
out=recordings
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Resource name and the words spoken for it.
words=(
  "EINS:eins" "ZWEI:zwei" "DREI:drei" "VIER:vier" "FUENF:fünf" "SECHS:sechs"
  "SIEBEN:sieben" "ACHT:acht" "NEUN:neun" "ZEHN:zehn" "ELF:elf" "ZWOELF:zwölf"
  "DREIZEHN:dreizehn" "VIERZEHN:vierzehn" "FUENFZEHN:fünfzehn" "SECHZEHN:sechzehn"
  "SIEBZEHN:siebzehn" "ACHTZEHN:achtzehn" "NEUNZEHN:neunzehn"
  "ZWANZIG:zwanzig" "DREISSIG:dreißig" "VIERZIG:vierzig" "FUENFZIG:fünfzig"
  "SECHZIG:sechzig" "SIEBZIG:siebzig" "ACHTZIG:achtzig" "NEUNZIG:neunzig"
  "EIN:ein" "EINE:eine" "UND:und" "HUNDERT:hundert" "TAUSEND:tausend"
  "MILLION:Million" "MILLIONEN:Millionen" "NULL:null" "MINUS:minus" "KOMMA:Komma"
)
messages=(
  "NICHTGEF:Nichts gefunden."
  "NICHTMOG:Das ist nicht möglich."
)

speak() { # text file
  espeak-ng -v de -s 150 -w "$tmp/raw.wav" "$1"
  # Silence at both ends cut so the words of a number follow each other closely.
  sox "$tmp/raw.wav" "$tmp/trim.wav" silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
}

for entry in "${words[@]}"; do
  name=${entry%%:*}
  speak "${entry#*:}"
  sox "$tmp/trim.wav" -r 11025 -c 1 -b 8 -e unsigned-integer "$out/$name.wav"
done
for entry in "${messages[@]}"; do
  name=${entry%%:*}
  speak "${entry#*:}"
  sox "$tmp/trim.wav" -r 11025 -c 1 -b 16 -e signed-integer "$tmp/msg.wav"
  python3 add-sampler-chunk.py "$tmp/msg.wav" "$out/$name.wav"
done
ls "$out" | wc -l
