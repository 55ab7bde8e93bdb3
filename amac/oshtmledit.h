// The HTML editor of a window: its named editing commands.
#pragma once

// Runs the named editing command ("copy", "cut", "paste", "justifycenter",
// "fontcolor", "link", "image", ...) in window wn's HTML editor; nothing on
// the headless layer, which has no HTML editor.
inline void OSEditDOM(int wn, const char* command) { (void)wn, (void)command; }
