#pragma once

// Writes the usage banner to standard output and ends the process with
// kExitUsage. Does not return.
[[noreturn]] void showUsage();
