// The one walk over the record links ("RLinkVc") of one end of a link: the
// links whose "FromRecidStr" is an identifier, in main-key order, or those
// whose "ToRecidStr" is, by the key "ToRecKey"; on the thread's database.
#pragma once

#include <functional>

class hstring;
class record;

enum class LinkEnd { kFrom, kTo };

// Hands each link whose end is the identifier to each with the identifier
// at its other end, until each returns false. Nothing when the register,
// or one of its two identifier fields, is missing. The walk keeps its
// place when each stores or deletes links.
void ForEachLink(LinkEnd end, const hstring& id, const std::function<bool(record& link, hstring& other)>& each);
inline void ForEachLinkFrom(const hstring& from, const std::function<bool(record& link, hstring& to)>& each) {
  ForEachLink(LinkEnd::kFrom, from, each);
}
// Reads the stored record an identifier string (a link's end) names into
// out, which then owns its image; false when the register is not declared
// here, is not the one named by onlyRegister (its view name) when that is
// given, or no such record is stored.
bool ReadLinkedRecord(const hstring& id, record* out, const char* onlyRegister = nullptr);
// The attachments ("Attach2Vc" records that can be read) the links from
// the identifier lead to, in link order, each handed to visit with its
// link until visit returns false.
void ForEachLinkedAttachment(const hstring& from, const std::function<bool(record& link, record& attachment)>& visit);
