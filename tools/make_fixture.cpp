// Writes one fixture of the shared fixture library (tests/fixtures) to a
// file, for the scripts of bench/ and tests/e2e/, which would otherwise
// each spell the same formats again in their own language.
//
//   make_fixture KIND NAME OUT    writes the fixture NAME of KIND to OUT
//   make_fixture --list           lists every KIND NAME
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fixtures/hostile.h"
#include "tests/fixtures/wave.h"

int main(int argc, char* argv[]) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const std::string& name : fixtures::fixtureNames()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_fixture KIND NAME OUT | make_fixture --list\n");
        return 2;
    }
    fixtures::NamedFixture fixture;
    if (!fixtures::makeFixture(argv[1], argv[2], fixture)) {
        std::fprintf(stderr, "make_fixture: no fixture %s %s (make_fixture --list names them)\n", argv[1], argv[2]);
        return 2;
    }
    if (!fixture.failure.empty()) {
        std::fprintf(stderr, "make_fixture: %s %s: %s\n", argv[1], argv[2], fixture.failure.c_str());
        return 1;
    }
    bool written =
        fixture.size > 0
            ? fixtures::writeSparse(argv[3], fixture.bytes, fixture.size)
            : static_cast<bool>(std::ofstream(argv[3], std::ios::binary | std::ios::trunc)
                                    .write(fixture.bytes.data(), static_cast<std::streamsize>(fixture.bytes.size())));
    if (!written) {
        std::fprintf(stderr, "make_fixture: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
