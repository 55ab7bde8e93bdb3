// The HTML-to-text converter: an HTML document (UTF-8) read by libxml2's
// HTML parser, which resolves its entities, written out as plain text.
// Text runs keep their words with single spaces between them (as a
// browser shows them; "pre" keeps its own spacing); a line ends (CR) at
// "br" and at the end of every "div", "p", heading, list item and table
// row; comments (also "comment" elements), the title, style sheets and
// scripts are dropped.
// libxml2 is loaded at the first conversion.
#pragma once

#include <cstdint>
#include <string>

// The converter's state: the nesting of the elements whose text is
// passed over while the document is walked, and what the last conversion
// wrote. One state serves one document at a time.
struct sgml {
  int32_t comment_depth = 0;  // open "comment" elements
  int32_t title_depth = 0;    // open "title" elements
  int lines = 0;              // the line ends written by the last conversion
};

void InitSGML(sgml* state);
// Converts html into text: the text's length, or -1 when the document
// cannot be read (libxml2 missing, or no document in the bytes).
int ProcessSGML(sgml* state, const std::string& html, std::string& text);
