/* Reads a sound file with libsndfile, prints "FRAMES RATE CHANNELS FORMAT"
 * (FORMAT in hex, or "refused: REASON") and writes every sample as a
 * native double to OUT, so that two readings compare byte for byte: a
 * double holds any 32-bit integer or float sample exactly.
 *
 *   sndfile_dump FILE OUT
 */
#include <sndfile.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sndfile_dump FILE OUT\n");
        return 2;
    }
    SF_INFO info = {0};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == NULL) {
        printf("refused: %s\n", sf_strerror(NULL));
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) return 2;
    static double block[4096 * 64];
    sf_count_t frames = 0, got;
    sf_count_t perRead = (sf_count_t)(sizeof block / sizeof block[0]) / info.channels;
    while ((got = sf_readf_double(file, block, perRead)) > 0) {
        fwrite(block, sizeof block[0], (size_t)(got * info.channels), out);
        frames += got;
    }
    printf("%lld %d %d 0x%06x\n", (long long)frames, info.samplerate, info.channels, info.format);
    fclose(out);
    sf_close(file);
    return 0;
}
