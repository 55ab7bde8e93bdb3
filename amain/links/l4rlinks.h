// Record links: records of "RLinkVc" that join two record identifier
// strings ("FromRecidStr", "ToRecidStr", "Comment", "LinkType"); the main
// key begins with "FromRecidStr", the key "ToRecKey" with "ToRecidStr".
//
// Stand-in until record links are built: the least the records layer
// calls, working on this installation's database; nothing happens when no
// register "RLinkVc" is declared.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;

// Creates a link from one identifier string to another; false when none
// was stored.
bool RLinkPost(const hstring& from, const hstring& to, const hstring& comment, int16_t linkType);
// Deletes every link from and to the record.
void RemoveRLinks(FileDesc2* reg, const void* image, int company);
// Re-creates every link from and to the identifier string from under the
// string to, keeping each link's comment and kind, and removes the old
// links.
void MoveRLinks(const hstring& from, const hstring& to);
