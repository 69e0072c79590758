#!/usr/bin/env bash
# Regenerates the seed messages in decode/ with the capnp tool: point groups and frames,
# including a frame large enough to need several segments.
#   bash fuzz/corpus/make_seeds.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
schema="$here/../../orlune-proto"
out="$here/decode"
inc="${CAPNP_INCLUDE:-/usr/include}"
mkdir -p "$out"

header='(messageType = pointGroup, deviceType = 2, frameIndex = 77, deviceNumber = 12,
  timestamp = (seconds = 1700000000, nanoseconds = 123456789),
  protoVersion = (major = 0, minor = 2, patch = 2, componentRelease = 21),
  apiVersion = (major = 0, minor = 3, patch = 5, componentRelease = 37),
  firmwareVersion = (major = 1, minor = 4, patch = 9, componentRelease = 52),
  hdlVersion = (major = 2, minor = 0, patch = 1, componentRelease = 95))'

point() {  # point <i>
  local i=$1
  echo "(nanosecsSinceFrame = $((i * 1000 - 7)), pointIndex = $((i * 4096 + i)), x = $i.5,
    y = -$i.25, z = 0.0625, radialVel = -1.5, snrLinear = 3.75, calibratedReflectance = 0.5,
    noiseMeanEstimate = 0.25, minRampSnr = 2, dropReason = $([ $((i % 3)) -eq 0 ] && echo valid || echo noise))"
}

encode() {  # encode <file> <schema> <root> <text>
  printf '%s\n' "$4" | capnp encode -I"$inc" "$schema/$2" "$3" > "$out/$1"
}

blocks=""
for b in 0 1 2 3; do
  pts=""
  for p in 0 1 2 3 4 5 6 7; do pts+="${pts:+, }point$p = $(point $((b * 8 + p)))"; done
  blocks+=", block$b = ($pts)"
done
encode point_group_full point_group.capnp PointGroup \
  "(header = $header, groupHeader = (sequenceNumber = 4242, groupWord1 = 7, groupWord2 = 9)$blocks)"
encode point_group_sparse point_group.capnp PointGroup \
  "(header = (messageType = heartbeat, deviceType = -1, deviceNumber = 7), block2 = (point3 = $(point 21)))"

frame_points() {  # frame_points <n>
  local list="" i
  for ((i = 0; i < $1; i++)); do list+="${list:+, }$(point $i)"; done
  echo "[$list]"
}
frame_header="(messageType = orluneFrame, deviceType = -1, frameIndex = 3, deviceNumber = 1,
  timestamp = (seconds = -1, nanoseconds = -5), apiVersion = (major = 0, minor = 3, patch = 5, componentRelease = 37))"
encode frame_empty orlune_frame.capnp OrluneFrame "()"
encode frame_small orlune_frame.capnp OrluneFrame \
  "(header = $frame_header, config = (fullConfig = \"mode=scan\\nrate=10 Hz µs\"), points = $(frame_points 3))"
encode frame_multi_segment orlune_frame.capnp OrluneFrame \
  "(header = $frame_header, config = (fullConfig = \"large\"), points = $(frame_points 200))"

# The regression_* files are kept as they are, not regenerated: inputs that once went wrong
# (an empty input; a point list that is a List(UInt16); a few hundred bytes announcing millions
# of empty points, too many to read back once written with 6 words each).
