// A line scanner driven by a format, in the manner of scanf with a stop
// rule of its own: the literal that follows a conversion ends its field.
// Conversions: %d %x (32-bit, or 16-bit with h/H), %s %c %[set] (into a
// byte buffer the caller sizes, or a width), * suppresses, %% a percent
// sign. A scan set lists its stop bytes; with ^ it lists the only bytes
// taken. Returns the number of conversions performed (each counts, even
// one that read nothing).
#pragma once

int parsef(const char* text, const char* format, ...);
