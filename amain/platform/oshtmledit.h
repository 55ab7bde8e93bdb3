// The HTML editor of a window: formatting, its named editing commands and
// its reload from the record. The desktop shell fills the hooks; without
// them (the headless layer has no HTML editor) the calls do nothing.
#pragma once

#include <string>

struct OSHtmlEditShell {
  // A formatting command ("bold", "italic", "underline",
  // "insertUnorderedList", "insertOrderedList").
  void (*format)(int wn, const char* command) = nullptr;
  // A named editing command (OSEditDOM).
  void (*command)(int wn, const char* name) = nullptr;
  // The editor shows the record's page when it differs from its document.
  void (*update)(int wn) = nullptr;
  // An image file attached to the record and inserted at the selection.
  void (*attachImage)(int wn, const std::string& path) = nullptr;
};
extern OSHtmlEditShell gOSHtmlEditShell;

// Formatting of the selection in window wn's HTML editor, when the window
// lets its field be edited.
void OSEditBold(int wn);
void OSEditItalic(int wn);
void OSEditUnderline(int wn);
void OSEditUnorderedList(int wn);
void OSEditOrderedList(int wn);
// Runs the named editing command ("copy", "cut", "paste", "justifycenter",
// "fontcolor", "link", "image", ...; "?text" traces the text) in window
// wn's HTML editor.
void OSEditDOM(int wn, const char* command);
// Reloads the HTML editor from the record when the record's page differs
// from the shown document.
void OSUpdateHtmlEditor(int wn);
// Attaches the image file (".gif", ".jpg", ".jpeg", ".png") to the
// window's record and inserts it at the editor's selection.
void AttachImageFileInHtmlEditor(int wn, const std::string& path);
