#!/usr/bin/env bash
# Writes the telephone-event tones (events 0 to 15: the digits, * as 10,
# # as 11, A to D as 12 to 15) that a media engine plays for a digit a peer
# signals: tone_<n>_ulaw.raw and tone_<n>_alaw.raw, raw G.711 at 8 kHz in
# the folder given. Each holds one second of the digit's two frequencies:
# whole cycles of both, so the buffer repeats without a click for as long as
# the digit lasts, and a whole number of the board's 16-byte blocks.
#
# Usage: digit-tones.sh <sox> <folder>
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 <sox> <folder>" >&2
  exit 2
fi
sox=$1 folder=$2
mkdir -p "$folder"

# Event number: low group frequency, high group frequency.
pairs=(
  "0 941 1336" "1 697 1209" "2 697 1336" "3 697 1477"
  "4 770 1209" "5 770 1336" "6 770 1477" "7 852 1209"
  "8 852 1336" "9 852 1477" "10 941 1209" "11 941 1477"
  "12 697 1633" "13 770 1633" "14 852 1633" "15 941 1633"
)
for pair in "${pairs[@]}"; do
  read -r event low high <<<"$pair"
  for law in ulaw alaw; do
    encoding=mu-law
    [[ $law == alaw ]] && encoding=a-law
    # Both frequencies at the same level, about -9 dBm0 each, as a
    # telephone sends a digit (the second synth mixes its sine in).
    "$sox" -n -r 8000 -c 1 -e "$encoding" -t raw "$folder/tone_${event}_${law}.raw" \
      synth 1 sine "$low" synth 1 sine mix "$high" vol 0.5
  done
done
