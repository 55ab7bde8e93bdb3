// The icons of a conference window: the folders, mailboxes and archives it
// shows, each with its pictures, name, target number, the user's access
// level and its kind (4 a folder, 6 the conference archive). Main thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConfIcon {
  int16_t picture1 = 0, picture2 = 0;
  std::string name;  // at most 255 bytes
  int32_t target = 0;
  int16_t access = 0;
  int16_t kind = 0;
};

// Gives window wn its icons (its earlier ones are dropped). A window
// opened later under the same number starts without icons.
void SetConfWIcons(int wn, std::vector<ConfIcon> icons);
// Icon `index` of window wn: its two pictures, name (length-byte), target
// number, access level and kind; false (outputs untouched) when there is
// no such icon. Null outputs are skipped.
bool GetConf2WIcn(int wn, int index, int16_t* picture1, int16_t* picture2, unsigned char* name, int32_t* target,
                  int16_t* access, int16_t* kind);
// Scrolls the conference icon grid of window wn so that its first visible
// icon is `icon` (kind is not used).
void ConfWSetScr(int wn, int kind, int icon);
