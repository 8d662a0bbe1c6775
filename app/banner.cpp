/*
 * Prints a fixed banner of blank lines, credits and the usage text, then ends the process with
 * kExitUsage. Each entry is passed whole to writeText, which turns its closing newline into
 * carriage return plus line feed.
 */
#include "app/banner.h"

#include <cstdlib>

#include "app/exit_status.h"
#include "app/text_output.h"

namespace {

// Every text line is centred on columns 25.5 to 30.5 and ends by column 50.
constexpr const char* kBanner[] = {
    "\n",
    "\n",
    "\n",
    "\n",
    "\n",
    "\n",
    "            Visit Dovra's OS/2 Brindlecot\n",
    "    The premier INDEPENDENT OS/2 interest group!\n",
    "\n",
    "                 Brought to you by:\n",
    "\n",
    "    Orla Benning, Tavi Kessel, and Ronan Dufrayne\n",
    "\n",
    "              OS/2 Brindlecot SYSOPS\n",
    "\n",
    "                   Assistant Sysops:\n",
    "       Mira Castellane - Joss Pemberly - Ilka Vorn\n",
    "               Dag Halloran - Nell Ostrow\n",
    "\n",
    "      For signup information call: (614) 555-0147\n",
    "\n",
    "              VELTO v1.00 by Wren Halvik\n",
    "\n",
    "                 Usage: VELTO FILENAME\n",
    "     FILENAME may be any valid WAV,VOC or MID file\n",
    "\n",
};

}  // namespace

void showUsage() {
    for (const char* line : kBanner) writeText(line);
    // std::exit flushes stdout, so the buffered banner is written out before the process ends.
    std::exit(kExitUsage);
}
