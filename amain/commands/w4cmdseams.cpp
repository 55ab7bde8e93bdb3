#include "commands/w4cmdseams.h"

#include "amac/osdefaults.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4langcode.h"
#include "commands/w4mailtags.h"
#include "users/u4seams.h"

void InitCommandsSeams() {
  gUsersHooks.loadMailTags = [] { (void)GetMailTags(); };
  // The device's preferred language through the language tables; none
  // while the thread has no language structure.
  OSSetLanguageTagConverter([](const std::string& tag) {
    if (!GetThreadLangStruct()) return std::string();
    hstring in, code;
    in.copy_data(tag.data(), int(tag.size()));
    BCP47ToLangCode(in, code);
    return std::string(code.data() ? code.data() : "", size_t(code.length()));
  });
}
