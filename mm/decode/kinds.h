// The kinds of file the layer plays: one line per folder under mm/decode/.
// Each folder's recognise.cpp defines FOLDERRows(), its rows of the table of
// recognisers with their scores; the build reads this list too, for the
// folders it builds (mm/decode/CMakeLists.txt). The order does not matter:
// scores decide, and a tie between kinds is refused.
//
// No include guard: it is included with VELTO_KIND defined to what each use
// makes of a line.
VELTO_KIND(adlib)
VELTO_KIND(chip)
VELTO_KIND(ffmpeg)
VELTO_KIND(flac)
VELTO_KIND(gamemidi)
VELTO_KIND(midi)
VELTO_KIND(mp3)
VELTO_KIND(musepack)
VELTO_KIND(opus)
VELTO_KIND(sid)
VELTO_KIND(sndfile)
VELTO_KIND(speex)
VELTO_KIND(tracker)
VELTO_KIND(voc)
VELTO_KIND(vorbis)
VELTO_KIND(wavpack)
