// HTML-editor windows: which classes and records edit their text as HTML,
// the HTML page of a window for the native editor, and switching an open
// window between its plain and its HTML class ("MailDClass" and
// "HtmlMailDClass"). Main thread only.
#pragma once

class hstring;

// The empty page; a completed page adds "</body></html>". The marker
// comment inside it identifies a text that already is such a page.
extern const char kHtmlSkeleton[];
extern const char kHtmlMarker[];

bool WindowHasHtmlEditor(const char* className);
bool WindowHasHtmlEditor(short wn);
bool WindowShouldAttachHtml(const char* className);
// The class test, else the window's record (its "HtmlFlag" or the
// register's HTML flag field) under the installation's HTML support.
bool WindowShouldAttachHtml(short wn);
// The HTML page of the window: its HTML body, else its text control's
// text as a page (a text holding the marker after its second character as
// it is, any other text escaped with its line ends as "<br>" inside the
// skeleton). A new mail, auto-reply or letter whose record names a
// template gets the template once.
void GetWindowHtml(short wn, hstring& page);
// Reopens the window in its HTML class (toHtml) or in its plain class,
// keeping its record; the new window, 0 when nothing was done.
short ReOpenHtmlEditorWindow(short wn, bool toHtml);
