// What a server pushes to a client's screen without being asked: an image
// shown in an "ImageWClass" window (server message 31) and a desktop
// notification with a title and a text (server message 2002).
//
// Message 31's body (big-endian, fields at even offsets): a signed 32-bit
// length (-1: no image), that many image bytes, a zero pad byte when the
// data ends at an odd offset, and the 16-bit image type (0 none, 1 BMP,
// 2 JPEG, 3 PNG). Message 2002's body: two strings (32-bit length, the
// bytes, a pad byte after an odd length): the title, then the text.
#pragma once

#include <cstdint>
#include <string>

class hstring;
struct m4area;
struct mem_reader;

// The largest pushed image taken, in bytes.
constexpr int32_t kMaxPushedImage = 64 * 1024 * 1024;

// Reads a message 31 body and shows the image in a new "ImageWClass"
// window (the front window as its mother; no image data for length -1).
// A body whose length is below -1, larger than the bytes that follow it
// or than kMaxPushedImage, or that ends early allocates nothing, opens
// nothing and is logged. Returns the window opened, 0 when none.
int ReceiveDisplayImage(mem_reader& body);
// The body of message 31 for the image bytes (null: length -1) and type.
void Send_DisplayImage(m4area* body, const void* image, int32_t length, int16_t imageType);
// Posts a desktop notification (a payload of kind 2, no call, no button,
// never removed by time); an empty title shows UI text 20920. Returns
// what the platform's posting returns.
uint32_t ShowUserNotification(hstring& title, hstring& text);
// Reads a message 2002 body and posts it; a malformed body is logged and
// shows nothing.
void ReceiveUserNotification(mem_reader& body);

// Fills the client's server-message hooks for messages 31 and 2002.
void InstallPushHooks();
