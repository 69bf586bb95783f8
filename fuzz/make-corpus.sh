#!/usr/bin/env bash
# Regenerates the seed inputs under fuzz/corpus/<target>/ (the files named
# seed-*; what the fuzzers added and kept crash inputs stay). Needs ffmpeg
# (Debian's, with libopus and libmp3lame) and python3. Takes about 10 s: the
# RTP seeds are sent by FFmpeg in real time.
set -euo pipefail
cd "$(dirname "$0")"
for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "make-corpus: $tool is missing" >&2; exit 1; }
done
python3 make-corpus.py corpus
for target in record decode rtp controller; do
  printf '%-11s %3d files, %s\n' "$target" "$(ls corpus/$target | wc -l)" \
    "$(du -sh corpus/$target | cut -f1)"
done
