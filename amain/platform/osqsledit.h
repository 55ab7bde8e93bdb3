// Saving the script-source editor of a QSLEditorWClass window: the edited
// text goes back to the file the window names, the sources are compiled
// again and the windows built from them are made anew. The desktop shell
// gives the editor's text and reloads it; without it nothing is saved.
#pragma once

#include <string>

struct OSQslEditorShell {
  // The editor's text after its edit ended; false when the window has no
  // editor.
  bool (*text)(int wn, std::string* out) = nullptr;
  // Loads the file into the editor again and colours it.
  void (*reload)(int wn) = nullptr;
};
extern OSQslEditorShell gOSQslEditorShell;

// OK of a QSLEditorWClass window: writes the text to the window's file
// (only inside the data folder's "qsl/" folder; refused and logged
// otherwise), recompiles the sources, reloads the editor, the user
// interface and every other open window's definition.
void OSSaveQSLEditor(int wn);
// Whether the editor may write this path: an existing folder below the
// work folder's "qsl/" (symbolic links resolved), the file itself no link.
bool QslSourcePathAllowed(const std::string& path);
// Writes the text to the path through a temporary file beside it renamed
// over it; false (the file unchanged) when that failed.
bool WriteQslSource(const std::string& path, const std::string& text);
