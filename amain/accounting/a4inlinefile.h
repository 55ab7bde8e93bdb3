// Attachment files carried inline in a text backup:
//   inline_file<TAB><path>          the tag line, path "Attach/<name>" or
//                                   "Attach2/<name>"
//   <Base64 of 48 bytes>            one line per piece (64 characters;
//   ...                             the last piece shorter; an empty
//                                   file gives one empty data line)
//   <empty line>                    the end of the file
#pragma once

#include <string>

class record;
struct M4ImportText;

// Writes the attachment's file inline into the current export file (the
// name is the record's identifier text, looked for under "Attach/" then
// "Attach2/"). A file that cannot be opened is left out (false). A file
// that cannot be read to its end is logged and its data end there, with
// the closing empty line.
bool OutAttachedFile(const record& attachment);
// Reads an inline file with the reader standing after the "inline_file"
// tag: the path, then the data lines up to the empty line. The file is
// created only at "Attach/<name>" or "Attach2/<name>" for a plain
// attachment name; any other path is logged with its position and its
// data passed over. Each data line gives at most 500 bytes. True when
// the file was written.
bool ImportInlineFile(M4ImportText& in);
// Passes over the data lines up to and including the empty line.
void SkipPastInlineFile(M4ImportText& in);
// Whether the path names a file an inline file may create.
bool InlineFilePathOk(const std::string& path);
