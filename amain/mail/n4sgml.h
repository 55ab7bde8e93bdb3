// The HTML (and text/richtext) to text converter: the document's bytes
// are read once, tag by tag, with a state that is carried from one call to
// the next, so the input may end anywhere (also inside a tag) and the next
// call goes on.
//
// Text runs keep their words with single spaces between them (as a
// browser shows them; "pre" keeps its own spacing); character references
// are resolved ("&amp;", "&#9;", "&#x20AC;" and the named entities of
// HTML); a line ends (CR) at "br" and "nl", at "div" and at the end of
// every "div", "p", heading, list item, table row, table and quotation;
// "/paragraph" ends two lines; "lt" writes "<". Comments ("<!-- -->" and
// "comment" elements, nested), the title, style sheets and scripts show
// nothing. A closing tag without its opening one changes nothing, so a
// stray "</title>" hides no text.
#pragma once

#include <cstdint>
#include <string>

// The converter's state. One state serves one document at a time.
struct sgml {
  int32_t name_len = 0;     // characters of the current tag name collected so far
  char name[250] = {};      // the tag name, lower-cased, zero-terminated
  int32_t state = 0;        // 0 text, 1 after "<" in the tag name, 2 the rest of a tag up to ">",
                            // 3 inside "<!--" up to "-->"
  int32_t comment_depth = 0;  // open "comment" elements
  int32_t title_depth = 0;    // open "title" elements
  int32_t raw_depth = 0;      // open "style" and "script" elements
  int32_t pre_depth = 0;      // open "pre" elements
  char quote = 0;             // in state 2: the quote of an attribute value being skipped
  int32_t dashes = 0;         // in state 3: the "-" just before
  bool space = false;         // white space since the last text written
  int lines = 0;              // the line ends written by the last conversion
};

void InitSGML(sgml* state);
// Converts html into text, going on from the state the last call left:
// the text's length.
int ProcessSGML(sgml* state, const std::string& html, std::string& text);
