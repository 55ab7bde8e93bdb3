#include "records/m4defaults.h"

#include <cctype>

#include "platform/osdefaults.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "files/f4log.h"
#include "impex/i4defaults.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4rechooks.h"
#include "records/m4recordsenv.h"
#include "records/m4settext.h"
#include "vm/m4routines.h"

namespace {

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

bool PlainName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

// The chosen folder name before the plain-name check; empty when none.
std::string ChosenCountry() {
  hstring selected;
  if (M4BlockGetText(GetThreadCompno(), "SelCountryBlock", "SelCountry", selected) && selected.length() > 0)
    return Text(selected);
  const std::string countries = OSDefaultCountries();
  const std::string first = countries.substr(0, countries.find(','));
  if (first.size() >= 3) return first;
  int16_t law = grecordsp->defaultVATLaw;
  if (law < 0) law = GetDefaultVATLaw();
  hstring code;
  VATLawCode(law, code);
  const std::string text = Text(code);
  if (!text.empty() && text != "0") return text;
  return {};
}

// A hold of the local database around an import, flushed at its end; none
// while the database is closed.
class ImportHold {
 public:
  ImportHold() : held_(gdefsp->localDBOpen != 0) {
    if (held_) m4_DBHold();
  }
  ~ImportHold() {
    if (held_) (void)m4_DBFlush();
  }
  ImportHold(const ImportHold&) = delete;
  ImportHold& operator=(const ImportHold&) = delete;

 private:
  bool held_;
};

// The script routine's answer: true when it ran and imported.
bool ScriptImported(const char* routine) {
  bool imported = false;
  return QslCallByName(routine, {}, &imported) && imported;
}

}  // namespace

std::string DefaultCountryFolder() {
  const std::string chosen = ChosenCountry();
  if (chosen.empty() || PlainName(chosen)) return chosen;
  LogCText(("default data: the country folder \"" + chosen + "\" is not a plain name and is not used").c_str(),
           kVerbSilent, nullptr);
  return {};
}

bool PreFixLangNameIfNeeded(hstring& name) {
  const std::string folder = DefaultCountryFolder();
  if (folder.empty()) return false;
  if (folder.size() + 1 + size_t(name.length()) > 255) {
    LogCText(("default data: " + folder + "/" + Text(name) + " is longer than 255 bytes; the plain name is used")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  hstring prefixed = HstrOf(folder);
  prefixed.catc("/").cat(name);
  name = prefixed;
  return true;
}

bool ReadNamedFile(const hstring& path, bool showWindow) {
  SetThreadRepCancel(0);
  return gRecordsHooks.do2Import("AutIn", path, false, showWindow);
}

bool ReadNamedFile2(const hstring& procedure, const hstring& path) {
  SetThreadRepCancel(0);
  (void)gRecordsHooks.do2Import(Text(procedure), path, true, false);
  // Its callers move or delete the file once it is imported: while the
  // import driver reads nothing into the database, that is never.
  return false;
}

bool ImportTextFile(const hstring& path) {
  ImportHold hold;
  return ReadNamedFile(path, true);
}

void ReadDefault() {
  if (ScriptImported("ImportDefaultForDefaultCountry")) {
    LoadCompanyDateFormat();
    return;
  }
  hstring full;
  if (!gRecordsHooks.findInstallationFile(HstrOf("DEFAULT.TXT"), full)) return;
  (void)ReadNamedFile(full, false);
  LoadCompanyDateFormat();
  if (!gRecordsHooks.findInstallationFile(HstrOf("DEFAULT2.TXT"), full)) return;
  (void)ReadNamedFile(full, false);
  LoadCompanyDateFormat();
}

void ReadDBDefault() {
  const uint8_t reading = grecordsp->defaultDataReading;
  grecordsp->defaultDataReading = 1;
  {
    ImportHold hold;
    OSGetDefaults();
    hstring full;
    const bool found = gRecordsHooks.findInstallationFile(HstrOf("DBDEF.TXT"), full);
    if (!ScriptImported("ImportDbdefForDefaultCountry") && found) (void)ReadNamedFile(full, false);
  }
  grecordsp->defaultDataReading = reading;
}

