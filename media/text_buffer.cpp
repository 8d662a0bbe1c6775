/*
 * Holds the name buffer shared with the front end, and copy and append that cut text to fit.
 */
#include <cstring>

#include "media/media.h"

char nameBuffer[kNameBufferSize];

void copyText(char* buffer, std::size_t size, const char* text) {
    if (size == 0) return;
    buffer[0] = '\0';
    appendText(buffer, size, text);
}

void appendText(char* buffer, std::size_t size, const char* text) {
    std::size_t used = strnlen(buffer, size);
    if (used >= size) return;
    // Size 8 holding 5 characters leaves room for 2, one byte kept for the terminator.
    std::size_t room = size - used - 1;
    std::size_t length = strnlen(text, room);
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}
