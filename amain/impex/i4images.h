// Pictures of records: the first image among the files attached to a
// record (by its links), read here or asked of the server (2005; 146 for
// a record by its id, answered later), button pictures kept for the run,
// and the background download of a picture too large for a reply into
// the window that shows it.
#pragma once

#include <cstdint>

class hstring;
class record;
struct FileDesc2;
struct handle_dummy_struct;
struct m4message;

// 0 none, 1 BMP, 2 JPEG, 3 PNG (from the end of the attachment's name).
using kImageDataType = int16_t;

// The client request for Do_GetAttachedImageHandle (server/s4services.h):
// name and kind from the reply, the picture (null when the server left it
// out, above 300,000 bytes) returned; the caller frees it.
handle_dummy_struct* Send_GetAttachedImageHandle(record& rec, int company, kImageDataType* kind, hstring& name);
// Here or at the server by the company's program mode. In a client a
// picture left out of the reply is downloaded in the background into
// window's picture (window > 0, no other transfer running).
handle_dummy_struct* GetAttachedImageHandle(record& rec, int company, kImageDataType* kind, int window);
// The picture of the record of the register whose main key's first field
// is code, kept by register and code for the whole run (a record without
// one too): a copy each time, with its kind.
handle_dummy_struct* GetButtonImageHandle(int window, const char* code, const char* registerName,
                                          kImageDataType* kind);
// The picture of the record with that id in the window's register; *done
// is set when the result is there (at once here; in a client when the
// answer of request 146 arrives, the caller keeps the three alive).
void GetRecordImage(int window, const int32_t& recordId, handle_dummy_struct** image, kImageDataType* kind,
                    unsigned char* done);
void Send_GetRecordImage(int window, const int32_t& recordId, handle_dummy_struct** image, kImageDataType* kind,
                         unsigned char* done);
int Send_GetRecordImage_Callback(m4message* message);
// Empties the button picture cache (tests).
void ClearButtonImages();
