#include "commands/w4cmdseams.h"

#include "commands/w4mailtags.h"
#include "users/u4seams.h"

void InitCommandsSeams() {
  gUsersHooks.loadMailTags = [] { (void)GetMailTags(); };
}
