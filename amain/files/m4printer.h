// Raw output channels that bypass the printing system: the PC text
// printer (a line printer), the receipt printer and the serial port of
// the script built-ins. Each process has at most one of each open, kept
// in the process-wide variables below; callers use a channel from one
// thread at a time.
//
// Device names: "LPT1".."LPT4" are /dev/lp0../dev/lp3, "COM1".."COM4"
// are /dev/ttyS0../dev/ttyS3; any other name is the device path itself.
#pragma once

#include <cstdint>
#include <cstdio>

// The flow control of a serial port: 1 none, 2 hardware DTR/DSR, 3
// hardware RTS/CTS, 4 none (as 1); other values leave the port's flags.
enum kFlowControl : int16_t {
  kFlowNone = 1,
  kFlowDtrDsr = 2,
  kFlowRtsCts = 3,
  kFlowNone4 = 4,
};

extern int pcprinter;           // file number of the open PC printer
extern FILE* receiptprinter;    // the open receipt printer; null: none
extern int gComPort;            // the open serial port or its substitute
                                // file; -1: none

// The device path of a length-byte port or printer name, as a C string
// (256 bytes).
void M4DevicePath(const unsigned char* name, char* path);

// Opens the printer named by the document job (a length-byte name: the
// printer field of the thread's document-layout record) for reading and
// writing; cancels the running report with "OpenPCprinter(): failed" when
// it cannot.
void OpenPCprinter(const unsigned char* printerName);
// Writes n bytes with one system write: 0 when all were written, else the
// system's error number.
int16_t M4PCPrintWrite(int32_t ignored, const void* data, int32_t n);
int16_t ClosePCprinter();

// Opens the port as a stream for writing from the start; a serial device
// gets the settings of OpenComPort. Cancels the running report with
// "OpenReceiptPrinter(): failed" when it cannot.
void OpenReceiptPrinter(const unsigned char* port, int32_t speed, int16_t parity, int16_t dataBits, int16_t stopBits,
                        int16_t flow);
// Writes the bytes of the length-byte string: 0 when all were written,
// else the stream's error indicator.
int16_t M4ReceiptPrinterWrite(const unsigned char* p);
int16_t CloseReceiptPrinter();

// Opens and configures the serial port: raw, reads return what arrived
// within 0.3 s. speed: 150..230400 bits per second, others 0; parity 1
// odd, 0 even, -1 none; data bits 5..8; stop bits 1 or 2; other values of
// these leave the device's setting. DTR/DSR flow control does not exist
// here: it is logged and the port runs without flow control. With the
// marker "EnSerialPort" everything goes to the file "gComPort.txt"
// instead, and the result is true. False (gComPort unchanged) when the
// port cannot be opened.
bool OpenComPort(const unsigned char* port, int32_t speed, int16_t parity, int16_t dataBits, int16_t stopBits,
                 int16_t flow);
// Reads up to n (at most 255) bytes into the length-byte string out;
// empty when nothing came, the read failed or no port is open. Returns 0.
int16_t ReadComPort(unsigned char* out, int16_t n);
// Discards unread input, writes the bytes and waits until they are sent;
// nothing when no port is open. Always true.
bool OutComPort(const unsigned char* p);
// Waits for the output to go, closes the port and sets gComPort to -1.
void CloseComPort();
// Bytes waiting: not known here, always 0.
int32_t CountInComPort();
// Sending a file is not supported: always 1.
int16_t FileToComPort(const unsigned char* path);
