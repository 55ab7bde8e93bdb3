#include "platform/oshtmledit.h"

OSHtmlEditShell gOSHtmlEditShell;

namespace {

void format(int wn, const char* command) {
  if (gOSHtmlEditShell.format) gOSHtmlEditShell.format(wn, command);
}

}  // namespace

void OSEditBold(int wn) { format(wn, "bold"); }
void OSEditItalic(int wn) { format(wn, "italic"); }
void OSEditUnderline(int wn) { format(wn, "underline"); }
void OSEditUnorderedList(int wn) { format(wn, "insertUnorderedList"); }
void OSEditOrderedList(int wn) { format(wn, "insertOrderedList"); }

void OSEditDOM(int wn, const char* command) {
  if (gOSHtmlEditShell.command && command) gOSHtmlEditShell.command(wn, command);
}

void OSUpdateHtmlEditor(int wn) {
  if (gOSHtmlEditShell.update) gOSHtmlEditShell.update(wn);
}

void AttachImageFileInHtmlEditor(int wn, const std::string& path) {
  if (gOSHtmlEditShell.attachImage) gOSHtmlEditShell.attachImage(wn, path);
}
