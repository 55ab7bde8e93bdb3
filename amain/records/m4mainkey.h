// A register's main key: the key flagged as main, else its first key.
#pragma once

struct FileDesc2;
struct KeyDesc;

// The main key, or null; out receives its name as zero-terminated text
// (empty when there is none). out: at least 64 bytes.
KeyDesc* GetCMainKey(FileDesc2* fd, char* out);
// The same with a length-byte name in out.
KeyDesc* GetMainKey(FileDesc2* fd, char* out);
