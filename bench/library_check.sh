#!/usr/bin/env bash
# What Debian's libsndfile reads right, kind by kind: each fixture is made by
# an encoder from Debian, read by libsndfile (bench/sndfile_dump.c) and by
# the format's own reference decoder, and the two compared. Lossless kinds
# must match sample for sample; lossy kinds must give the length the encoder
# was fed (and that the reference decoder gives). Prints one line per case:
#   KIND | CASE | libsndfile's reading | verdict
#
#   bench/library_check.sh      (needs flac, sox, ffmpeg, vorbis-tools,
#                                opus-tools, lame, mpg123, sndfile-programs:
#                                tools/setup.sh --bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for tool in flac sox ffmpeg oggenc oggdec opusenc opusdec lame mpg123 sndfile-convert cc; do
    command -v "$tool" >/dev/null || { echo "library_check.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -o dump "$root/bench/sndfile_dump.c" -lsndfile
quiet() { "$@" >/dev/null 2>&1; }

row() { printf '%-12s | %-46s | %-44s | %s\n' "$@"; }

# libsndfile's reading of $1 into $1.sf; prints "FRAMES RATE CHANNELS FORMAT"
# or "refused: ...".
sf_read() { ./dump "$1" "$1.sf" || true; }

# Lossless: libsndfile's reading of FILE against its reading of REFERENCE, a
# plain WAV (or AIFF) from the reference decoder.
exact() {
    local kind=$1 name=$2 file=$3 reference=$4 got
    got=$(sf_read "$file")
    sf_read "$reference" >/dev/null
    if [[ $got == refused* ]]; then
        row "$kind" "$name" "$got" "FAILS (refused)"
    elif cmp -s "$file.sf" "$reference.sf"; then
        row "$kind" "$name" "$got" "ok (bit-exact)"
    else
        local a b
        a=$(stat -c %s "$file.sf")
        b=$(stat -c %s "$reference.sf")
        row "$kind" "$name" "$got" "FAILS (differs: $((a / 8)) vs $((b / 8)) samples)"
    fi
}

# Lossy: libsndfile's length against the encoder's input length and the
# reference decoder's (frames of REFERENCE, a WAV).
length() {
    local kind=$1 name=$2 file=$3 expected=$4 reference=$5 got frames ref
    got=$(sf_read "$file")
    ref=$(sf_read "$reference" | cut -d' ' -f1)
    frames=${got%% *}
    if [[ $got == refused* ]]; then
        row "$kind" "$name" "$got" "FAILS (refused)"
    elif [ "$frames" = "$expected" ] || { [[ $expected == ">="* ]] && [ "$frames" -ge "${expected#>=}" ]; }; then
        row "$kind" "$name" "$got" "ok (length $expected; reference $ref)"
    else
        row "$kind" "$name" "$got" "FAILS (length $frames, expected $expected; reference $ref)"
    fi
}

# Sources: noise fills every bit, so a dropped low bit shows.
sox -V1 -n -r 44100 -c 2 -b 16 s16.wav synth 2.3 whitenoise sine 440 vol 0.7
sox -V1 -n -r 96000 -c 8 -b 24 s24x8.wav synth 0.7 whitenoise vol 0.7
sox -V1 -n -r 48000 -c 2 -b 32 s32.wav synth 0.7 whitenoise vol 0.7
sox -n -r 22050 -c 1 -b 8 s8.wav synth 0.7 whitenoise vol 0.7
sox -n -r 44100 -c 2 -b 16 tone.wav synth 3.21 sine 440 sine 660   # 141561 frames
sox -n -r 48000 -c 2 -b 16 tone48.wav synth 3.21 sine 440 sine 660 # 154080 frames
sox -n -r 22050 -c 1 -b 16 tone22.wav synth 1.5 sine 440           # 33075 frames

echo "libsndfile $(pkg-config --modversion sndfile 2>/dev/null || echo "?"): one line per case"
row KIND CASE "libsndfile: frames rate channels format" verdict

# FLAC, against flac -d.
flac_case() {
    local name=$1 file=$2
    quiet flac -d -f -o "$file.ref.wav" "$file" || true
    exact FLAC "$name" "$file" "$file.ref.wav"
}
quiet flac -f -o f16.flac s16.wav && flac_case "16-bit stereo 44.1 kHz" f16.flac
quiet flac -f -o f24x8.flac s24x8.wav && flac_case "24-bit 8 channels 96 kHz" f24x8.flac
quiet flac -f -o f32.flac s32.wav && flac_case "32-bit stereo" f32.flac
quiet flac -f -o f8.flac s8.wav && flac_case "8-bit mono" f8.flac
# An ID3v2.3 tag of 1000 bytes (one TIT2 frame and padding) before the stream.
{ printf 'ID3\003\000\000\000\000\007\150TIT2\000\000\000\006\000\000\000title'; head -c 984 /dev/zero; cat f16.flac; } >id3.flac
flac_case "behind an ID3v2 tag" id3.flac
quiet flac -f --ogg -o ogg.oga s16.wav && flac_case "in Ogg" ogg.oga
sox s16.wav -t raw - | flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
    --sample-rate=44100 -c - 2>/dev/null | cat >nolength.flac
flac_case "no total length (encoded from a pipe)" nolength.flac
head -c 300000 /dev/urandom >picture.bin
quiet flac -f --padding=300000 --picture="3|image/png||32x32x24|picture.bin" -o picture.flac s16.wav
flac_case "300 kB picture and padding" picture.flac
head -c $(($(stat -c %s f16.flac) * 2 / 3)) f16.flac >cut.flac
quiet flac -d -F -f -o cut.flac.ref.wav cut.flac || true
exact FLAC "truncated at 2/3 (reference: flac -d -F)" cut.flac cut.flac.ref.wav

# Ogg Vorbis, against oggdec.
quiet oggenc -Q -o v.ogg tone.wav && quiet oggdec -Q -o v.ref.wav v.ogg
length Vorbis "44.1 kHz stereo" v.ogg 141561 v.ref.wav
# A chain's links must have their own serial numbers.
quiet oggenc -Q --serial 2 -o v2.ogg tone.wav
quiet oggenc -Q --serial 3 -o v22.ogg tone22.wav
cat v.ogg v2.ogg >chain.ogg && quiet oggdec -Q -o chain.ref.wav chain.ogg
length Vorbis "chain of two links, same format" chain.ogg 283122 chain.ref.wav
cat v.ogg v22.ogg >chain2.ogg && quiet oggdec -Q -o chain2.ref.wav chain2.ogg
length Vorbis "chain: 44.1k stereo + 22.05k mono" chain2.ogg "141561+33075(at 22.05k)" chain2.ref.wav

# Ogg Opus, against opusdec (48 kHz, pre-skip and end trimmed).
quiet opusenc --quiet tone48.wav o.opus && quiet opusdec --quiet o.opus o.ref.wav
length Opus "48 kHz stereo" o.opus 154080 o.ref.wav
echo "            (pre-skip $(head -c 200 o.opus | od -An -tu2 -j 38 -N 2 | tr -d ' ') samples at 48 kHz)"
quiet opusenc --quiet tone.wav o44.opus && quiet opusdec --quiet o44.opus o44.ref.wav
length Opus "44.1 kHz input (48k out; opusdec: 44.1k)" o44.opus 154080 o44.ref.wav
quiet opusenc --quiet --serial 2 tone48.wav o2.opus
cat o.opus o2.opus >ochain.opus && quiet opusdec --quiet ochain.opus ochain.ref.wav
length Opus "chain of two links" ochain.opus 308160 ochain.ref.wav

# MP3, against mpg123 (gapless by default).
quiet lame -S tone.wav m.mp3 && quiet mpg123 -q -w m.ref.wav m.mp3
length MP3 "CBR 128k, LAME tag" m.mp3 141561 m.ref.wav
quiet lame -S -V2 tone.wav mv.mp3 && quiet mpg123 -q -w mv.ref.wav mv.mp3
length MP3 "VBR -V2, LAME tag" mv.mp3 141561 mv.ref.wav
quiet lame -S -t tone.wav mt.mp3 && quiet mpg123 -q -w mt.ref.wav mt.mp3
length MP3 "no LAME tag (-t): tail must not be cut" mt.mp3 ">=141561" mt.ref.wav

# AIFF and AIFF-C written by sox and ffmpeg, against the encoder's input
# (PCM) or sox's decoding (companded).
quiet sox s16.wav a16.aiff && exact AIFF "16-bit big-endian (sox)" a16.aiff s16.wav
quiet sox s24x8.wav a24.aiff && exact AIFF "24-bit 8 channels (sox)" a24.aiff s24x8.wav
quiet sox s32.wav a32.aiff && exact AIFF "32-bit (sox)" a32.aiff s32.wav
quiet ffmpeg -y -i s16.wav -c:a pcm_s16le a16le.aifc && exact AIFF-C "16-bit little-endian sowt (ffmpeg)" a16le.aifc s16.wav
quiet ffmpeg -y -i s32.wav -c:a pcm_f32be af32.aifc && quiet ffmpeg -y -i af32.aifc -c:a pcm_f32le af32.ref.wav && \
    exact AIFF-C "32-bit float fl32 (ffmpeg)" af32.aifc af32.ref.wav
quiet ffmpeg -y -i s16.wav -c:a pcm_mulaw aulaw.aifc && quiet sox aulaw.aifc -e signed -b 16 aulaw.ref.wav && \
    exact AIFF-C "mu-law (ffmpeg)" aulaw.aifc aulaw.ref.wav
quiet ffmpeg -y -i s16.wav -c:a pcm_alaw aalaw.aifc && quiet sox aalaw.aifc -e signed -b 16 aalaw.ref.wav && \
    exact AIFF-C "A-law (ffmpeg)" aalaw.aifc aalaw.ref.wav
# 8-bit mono with an odd number of samples: the SSND chunk has a pad byte,
# and an odd-length ANNO chunk follows the sound.
sox -n -r 8000 -c 1 -b 8 odd.wav synth 1001s whitenoise
quiet sox odd.wav odd.aiff
{ cat odd.aiff; printf 'ANNO\000\000\000\003abc\000'; } >odd2.aiff
exact AIFF "odd SSND + pad byte + odd chunk after" odd2.aiff odd.wav

# Sun AU by sox, against the input or sox's decoding.
quiet sox s16.wav au16.au && exact AU "16-bit" au16.au s16.wav
quiet sox s24x8.wav au24.au && exact AU "24-bit 8 channels" au24.au s24x8.wav
quiet sox s32.wav -e floating-point aufl.au && quiet sox aufl.au aufl.ref.wav && exact AU "32-bit float" aufl.au aufl.ref.wav
quiet sox s16.wav -e mu-law auu.au && quiet sox auu.au -e signed -b 16 auu.ref.wav && exact AU "mu-law" auu.au auu.ref.wav
quiet sox s16.wav -e a-law aua.au && quiet sox aua.au -e signed -b 16 aua.ref.wav && exact AU "A-law" aua.au aua.ref.wav
# A header whose data size is "unknown" (0xffffffff), as a pipe writes it.
sox s16.wav -t au - | cat >aupipe.au && exact AU "data size unknown (written to a pipe)" aupipe.au s16.wav

# CAF by ffmpeg and libsndfile, against the input (PCM and ALAC are lossless).
quiet ffmpeg -y -i s16.wav -c:a pcm_s16be c16.caf && exact CAF "16-bit big-endian PCM (ffmpeg)" c16.caf s16.wav
quiet ffmpeg -y -i s24x8.wav -c:a pcm_s24le c24.caf && exact CAF "24-bit 8 ch little-endian (ffmpeg)" c24.caf s24x8.wav
quiet ffmpeg -y -i s16.wav -c:a alac calac16.caf && exact CAF "ALAC 16-bit (ffmpeg)" calac16.caf s16.wav
quiet ffmpeg -y -i s24x8.wav -c:a alac calac24.caf && exact CAF "ALAC 24-bit 8 channels (ffmpeg)" calac24.caf s24x8.wav
quiet ffmpeg -y -i s24x8.wav -ac 2 -c:a pcm_s24le s24.wav
quiet ffmpeg -y -i s24.wav -c:a alac calac24s.caf && exact CAF "ALAC 24-bit stereo (ffmpeg)" calac24s.caf s24.wav
# ffmpeg leaves the description's format flags (the source's bit depth) at
# 0, which libsndfile refuses; with the flags set from the magic cookie's
# bit depth it reads the file.
cp calac24s.caf patched.caf && printf '\003' | dd of=patched.caf bs=1 seek=35 conv=notrunc 2>/dev/null
exact CAF "ALAC 24-bit stereo (ffmpeg), flags set" patched.caf s24.wav
# ALAC stores 6 channels centre first (C L R Ls Rs LFE); libsndfile returns
# them in that stored order.
sox -V1 -n -r 48000 -c 6 -b 16 s6.wav synth 0.5 whitenoise
quiet ffmpeg -y -i s6.wav -c:a alac calac6.caf
cp calac6.caf patched6.caf && printf '\001' | dd of=patched6.caf bs=1 seek=35 conv=notrunc 2>/dev/null
exact CAF "ALAC 5.1 (ffmpeg), flags set: channel order" patched6.caf s6.wav
quiet sndfile-convert -alac16 s16.wav slalac16.caf && exact CAF "ALAC 16-bit (libsndfile)" slalac16.caf s16.wav
quiet ffmpeg -y -i s16.wav -c:a alac m4a.m4a && exact "ALAC/MP4" "ALAC in .m4a (not CAF; for reference)" m4a.m4a s16.wav
# Cut inside the audio: libsndfile refuses a data chunk claiming more than
# the file holds, and ALAC without its packet table, which ffmpeg writes
# after the audio (velto shows it the size held, and a table of the packets
# it walks: mm/decode/sndfile/container_fixes.h).
cut_case() {
    local name=$1 file=$2 got
    head -c "$(($(stat -c %s "$file") / 2))" "$file" >"cut-$file"
    got=$(sf_read "cut-$file")
    [[ $got == refused* ]] && row CAF "$name" "$got" "FAILS (refused)" || row CAF "$name" "$got" "ok (plays)"
}
cut_case "16-bit PCM (ffmpeg), cut in half" c16.caf
cut_case "ALAC 16-bit (ffmpeg), cut in half" calac16.caf
cut_case "ALAC 16-bit (libsndfile: table first), cut" slalac16.caf

# IFF 8SVX by sox, against the input.
quiet sox s8.wav x.8svx && exact 8SVX "8-bit mono (sox)" x.8svx s8.wav
sox -n -r 8000 -c 1 -b 8 odd8.wav synth 1001s whitenoise
quiet sox odd8.wav odd.8svx && exact 8SVX "odd sample count (pad byte)" odd.8svx odd8.wav
