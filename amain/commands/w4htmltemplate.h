// HTML templates applied to a window's HTML: SetHtmlTemplate, declared in
// commands/w4shell.h (the window built-ins and the window-HTML service
// reach it there). Main thread only.
#pragma once
//
// SetHtmlTemplate(wn, code): the editable part of the window's HTML
// (between its markers; a new HTML window's empty paragraph; else its text
// field's text) goes into the template of the code in place of "@@" (the
// default page when the template has no HTML), and the result becomes the
// window's HTML. An unknown code only repaints.
