#include "platform/osclipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/osdesktop.h"
#include "platform/osheadless.h"
#include "platform/oswindows.h"

OSClipboardShell gOSClipboardShell{};
OSEditShell gOSEditShell{};

void PutM4Scrap(int length, const char* bytes) {
  const std::string text(bytes ? bytes : "", bytes && length > 0 ? size_t(length) : 0);
  OSSetClipboardText(text);
  if (gOSClipboardShell.put) gOSClipboardShell.put(text);
}

std::string GetM4Scrap() {
  std::string text;
  if (gOSClipboardShell.get && gOSClipboardShell.get(&text)) return text;
  return HeadlessClipboard();
}

void DoRepWCopy(int, const unsigned char* line) {
  std::string text(line ? reinterpret_cast<const char*>(line + 1) : "", line ? line[0] : 0);
  text += '\r';
  PutM4Scrap(int(text.size()), text.data());
}

OSPasteboardItems OSPasteboardSave() {
  if (gOSClipboardShell.save) return gOSClipboardShell.save();
  OSPasteboardItems items;
  const std::string text = HeadlessClipboard();
  if (!text.empty()) items.push_back(OSPasteboardItem{{{"text/plain;charset=utf-8", text}}});
  return items;
}

void OSPasteboardRestore(const OSPasteboardItems& items) {
  if (gOSClipboardShell.restore) {
    gOSClipboardShell.restore(items);
    return;
  }
  std::string text;
  for (const OSPasteboardItem& item : items)
    for (const auto& [type, bytes] : item.types)
      if (type.rfind("text/plain", 0) == 0 && text.empty()) text = bytes;
  OSSetClipboardText(text);
}

namespace {

// The headless editor's selected bytes (empty without an open editor).
std::string selected_text(int wn) {
  int start = 0, end = 0;
  EFGetSelect(wn, &start, &end);
  const std::string text = EFText(wn);
  if (!EFIsOpen(wn) || end <= start) return std::string();
  return text.substr(size_t(start), size_t(end - start));
}

}  // namespace

void DoEditUndo(int wn) {
  if (gOSEditShell.undo) gOSEditShell.undo(wn);
}

void DoEditCut(int wn) {
  if (gOSEditShell.cut) {
    gOSEditShell.cut(wn);
    return;
  }
  const std::string cut = selected_text(wn);
  if (cut.empty()) return;
  PutM4Scrap(int(cut.size()), cut.data());
  M4EditKey(wn, 8);
}

void EFDelete(int wn) {
  if (gOSEditShell.clear) {
    gOSEditShell.clear(wn);
    return;
  }
  int start = 0, end = 0;
  EFGetSelect(wn, &start, &end);
  if (EFIsOpen(wn) && end > start) M4EditKey(wn, 8);
}

void DoEditPaste(int wn) {
  if (gOSEditShell.paste) gOSEditShell.paste(wn);
}

void EFSetOSSelected(int wn) {
  if (gOSEditShell.setSelected) gOSEditShell.setSelected(wn);
}

bool IsWebHTMLView(const void*) { return false; }

std::string CutAtCharacter(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

std::vector<ActivityPasteStep> ActivityPasteSteps(const std::string& whole, size_t maxBytes) {
  const std::string text = CutAtCharacter(whole, maxBytes);
  std::vector<ActivityPasteStep> steps;
  if (text.find_first_of("\r\n") != std::string::npos) {
    // Each carriage return and each line feed ends a line (CR LF thus
    // leaves an empty line between); an empty line is typed as a space.
    size_t from = 0;
    while (from <= text.size()) {
      const size_t end = text.find_first_of("\r\n", from);
      std::string line = CutAtCharacter(text.substr(from, end == std::string::npos ? std::string::npos : end - from), 255);
      if (end == std::string::npos) {
        if (!line.empty()) steps.push_back(ActivityPasteStep{false, line});
        break;
      }
      steps.push_back(ActivityPasteStep{false, line.empty() ? std::string(" ") : line});
      steps.push_back(ActivityPasteStep{true, std::string()});
      from = end + 1;
    }
    return steps;
  }
  // Pieces of at most 100 characters.
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    for (int chars = 0; chars < 100 && j < text.size(); chars++) {
      j++;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) j++;
    }
    steps.push_back(ActivityPasteStep{false, text.substr(i, j - i)});
    i = j;
  }
  return steps;
}

std::string WriteReportTsv(const std::string& folder, const std::string& text) {
  mkdir(folder.c_str(), 0700);
  for (int n = 1; n < 10000; n++) {
    const std::string path = folder + "/report-" + std::to_string(n) + ".tsv";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      const ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += size_t(w);
    }
    close(fd);
    if (!ok) {
      unlink(path.c_str());
      return std::string();
    }
    return path;
  }
  return std::string();
}

std::string OSPasteReportInExcel(const std::string& text) {
  const OSPasteboardItems kept = OSPasteboardSave();
  std::string path = WriteReportTsv("tmp", text);
  if (!path.empty()) {
    char* full = realpath(path.c_str(), nullptr);
    if (full) {
      path = full;
      free(full);
    }
    OpenFile(path.c_str());
  }
  OSPasteboardRestore(kept);
  return path;
}
