// Writing the program's texts to standard output.
#pragma once

// Sets standard output up as the program writes it: line-buffered on a
// terminal, a 4096-character buffer otherwise, written out at normal exit.
// A closed or broken standard stream must neither kill the process nor
// receive the layer's files or sockets, so closed ones are put on /dev/null
// and SIGPIPE is ignored; a failed write then goes unnoticed.
void prepareStandardStreams();

// Writes `text`, turning every newline into carriage return + line feed.
void writeText(const char* text);
