// Path names: the local form of a name, and path arithmetic on hstring
// paths. Separators are '/' and '\' everywhere; nothing here touches the
// file system except MakeAbsolutePath and GetM4CurPath, which ask for the
// current folder.
#pragma once

class hstring;

// Length-byte path names hold at most this many bytes.
constexpr int kF4MaxPath = 255;

// dst (256 bytes) receives the length-byte path src with every backslash
// turned into '/'; the length byte is copied unchanged. dst may be src.
void FileNameToLocal(const unsigned char* src, unsigned char* dst);
// out receives the local form of the first 255 bytes of name.
void FileNameToLocal(const hstring& name, hstring& out);
// The local form of a C string or hstring as a length-byte string
// (cut to 255 bytes).
void CToLocalP(const char* name, unsigned char* dst);
void HToLocalP(const hstring& name, unsigned char* dst);
// The local form of a name held for a call that takes the length-byte
// form: F4Delete(LocalPstr(name).p).
struct LocalPstr {
  unsigned char p[256];
  explicit LocalPstr(const hstring& name) { HToLocalP(name, p); }
  explicit LocalPstr(const char* name) { CToLocalP(name, p); }
};
// The length-byte string as a C string (dst: 256 bytes).
void PToC(const unsigned char* src, char* dst);

// The current folder as the system reports it, with '/' appended, as a
// length-byte string: "./" when it reports an empty name; "/tmp/" after
// logging "getcwd() failed..." when it cannot report one.
void GetM4CurPath(unsigned char* out);

// The last component: trailing separators are dropped ("/" when nothing
// else was left), then everything up to the last '/' and then up to the
// last '\'.
void BaseName(const hstring& path, hstring& out);
// The folder part: "." without a separator, "/" for the root; a//b gives
// a/ (only one separator is removed).
void DirName(const hstring& path, hstring& out);
// Cuts characters from the end until the last one is a separator or the
// path is empty.
void RemovePathComponent(hstring& path);
// Appends '/' (unless the path is empty or ends with '/') and component.
void AddPathComponent(hstring& path, const hstring& component);
void AddPathComponent(hstring& path, const char* component);
// A path beginning with '/' or '\', or with ':' as its second character,
// is copied; otherwise the current folder (GetM4CurPath) goes in front.
void MakeAbsolutePath(const hstring& path, hstring& out);
// Everything after the last '/' or '\' of path (all of it without one).
void GetFileFromPath(const hstring& path, hstring& name);
