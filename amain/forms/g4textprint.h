// PC text printers (medium 10) and receipt printers (medium 13): a page is
// composed in a character grid of the thread's print job area and written
// to the port line by line when it ends. Document coordinates map to the
// grid as a printable area of 485 by 748 units. The receipt printer also
// takes control bytes before and after a text (bold on and off, ...) that
// take room in the row but move no printed column.
//
// A port that cannot be written ends the page at the first failed write
// (logged once a page), rather than running on with a beep per byte.
#pragma once

#include <cstdint>
#include <string>

// The page-start sequence of a port name: its characters from the third
// on; a backslash and a digit give that byte, a backslash before anything
// else is dropped. Length-byte strings.
void PCGetSequence(const unsigned char* portName, unsigned char* sequence);

// Text (UTF-8, at most 255 bytes) into the PC page at document position
// (x, y) plus lineOffset rows. align 0 left, -1 centred on x, 1 ending at x.
void pcdrawstring(int x, int y, int16_t lineOffset, const std::string& text, int align, uint8_t = 0);
// The same on the receipt, with the control codes of before and after (16-bit
// numbers separated by ",", "." or ";").
void receiptprinterdrawstring(int x, int y, int16_t lineOffset, const std::string& text, int align,
                              const std::string& before, const std::string& after);

void pcprintchar(uint8_t c);
void pcprintrow(const unsigned char* row, int16_t indent);
void receiptprinterchar(uint8_t c);
bool receiptprinterrow(const unsigned char* row);

// The form's text-printer options (lines, form feed) and the receipt's line
// count.
void DoSetPCOptions(int16_t pcLines, bool formFeed);
void DoSetReceiptPrinterOptions(int16_t lines);

// Page start and end on medium 10 (port: the document's port name) or 13.
void TextPrinterStartPage(short medium, const unsigned char* port);
void TextPrinterEndPage(short medium);
// The character map text printers receive (null: UTF-8 bytes as they are).
void SetTextPrinterMap(const uint8_t* map);
