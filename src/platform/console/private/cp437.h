// Code page 437 and Unicode, both ways.
#pragma once

#include <cstdint>

// The glyph each byte shows on the PC screen (0 shows as a blank).
extern const uint16_t cp437_glyph[256];
// The byte whose glyph is the code point, or -1.
int cp437_from_unicode(uint32_t cp);
// Appends the UTF-8 form of a code point to buf; returns the bytes written.
int utf8_encode(uint32_t cp, char* buf);
