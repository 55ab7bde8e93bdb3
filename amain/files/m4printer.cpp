#include "files/m4printer.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/osserial.h"

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "base/m4log.h"

int pcprinter = -1;
FILE* receiptprinter = nullptr;
int gComPort = -1;

namespace {

speed_t speed_constant(int32_t bits) {
  switch (bits) {
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Reads the attributes, lets change() alter them and applies them; a
// descriptor that is not a terminal is left alone.
template <typename Change>
void apply(int fd, int when, Change change) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  change(t);
  (void)tcsetattr(fd, when, &t);
}

// The serial set-up of an open port, one setting at a time.
void configure_serial(int fd, int32_t speed, int16_t parity, int16_t dataBits, int16_t stopBits, int16_t flow) {
  fcntl(fd, F_SETFL, 0);  // blocking from now on
  (void)tcflush(fd, TCIOFLUSH);
  if (flow == kFlowDtrDsr) {
    LogCText("OpenComPort: DTR/DSR flow control is not available, the port runs without flow control",
             kVerbSilent, nullptr);
  }
  apply(fd, TCSANOW, [&](struct termios& t) {
    t.c_cflag |= CLOCAL | CREAD;
    if (flow == kFlowNone || flow == kFlowNone4 || flow == kFlowDtrDsr) t.c_cflag &= ~tcflag_t(CRTSCTS);
    if (flow == kFlowRtsCts) t.c_cflag |= CRTSCTS;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ISIG);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 3;
  });
  apply(fd, TCSADRAIN, [&](struct termios& t) {
    cfsetispeed(&t, speed_constant(speed));
    cfsetospeed(&t, speed_constant(speed));
  });
  if (stopBits == 1 || stopBits == 2) {
    apply(fd, TCSANOW, [&](struct termios& t) {
      if (stopBits == 2) t.c_cflag |= CSTOPB;
      else t.c_cflag &= ~tcflag_t(CSTOPB);
    });
  }
  if (parity == 1 || parity == 0 || parity == -1) {
    apply(fd, TCSANOW, [&](struct termios& t) {
      if (parity == -1) {
        t.c_cflag &= ~tcflag_t(PARENB);
      } else {
        t.c_cflag |= PARENB;
        if (parity == 1) t.c_cflag |= PARODD;
        else t.c_cflag &= ~tcflag_t(PARODD);
      }
    });
  }
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (dataBits >= 5 && dataBits <= 8) {
    apply(fd, TCSANOW, [&](struct termios& t) {
      t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | kSizes[dataBits - 5];
    });
  }
  apply(fd, TCSANOW, [&](struct termios& t) { t.c_iflag &= ~tcflag_t(IXON | IXOFF); });
}

}  // namespace

void M4DevicePath(const unsigned char* name, char* path) {
  char text[256];
  int n = name ? name[0] : 0;
  std::memcpy(text, name ? name + 1 : name, size_t(n));
  text[n] = 0;
  bool numbered = n == 4 && text[3] >= '1' && text[3] <= '4';
  if (numbered && (std::memcmp(text, "LPT", 3) == 0 || std::memcmp(text, "COM", 3) == 0)) {
    std::snprintf(path, 256, "%s%c", text[0] == 'L' ? "/dev/lp" : "/dev/ttyS", text[3] - 1);
    return;
  }
  std::memcpy(path, text, size_t(n) + 1);
}

// ---- PC printer ----

void OpenPCprinter(const unsigned char* printerName) {
  char path[256];
  M4DevicePath(printerName, path);
  pcprinter = F4OpenC(path, F4FILE_READ | F4FILE_WRITE);
  if (!F4IsValid(pcprinter)) CancelReportOnce("OpenPCprinter(): failed");
}

int16_t M4PCPrintWrite(int32_t, const void* data, int32_t n) {
  if (n <= 0) return 0;
  ssize_t written = write(pcprinter, data, size_t(n));
  if (written == n) return 0;
  return int16_t(written < 0 ? errno : EIO);
}

int16_t ClosePCprinter() {
  int16_t status = F4IsValid(pcprinter) ? F4Close(pcprinter) : 0;
  pcprinter = -1;
  return status;
}

// ---- Receipt printer ----

void OpenReceiptPrinter(const unsigned char* port, int32_t speed, int16_t parity, int16_t dataBits, int16_t stopBits,
                        int16_t flow) {
  char path[256];
  M4DevicePath(port, path);
  receiptprinter = std::fopen(path, "we");
  if (!receiptprinter) {
    CancelReportOnce("OpenReceiptPrinter(): failed");
    return;
  }
  int fd = fileno(receiptprinter);
  if (isatty(fd)) configure_serial(fd, speed, parity, dataBits, stopBits, flow);
}

int16_t M4ReceiptPrinterWrite(const unsigned char* p) {
  if (!receiptprinter) return int16_t(EBADF);
  size_t n = p ? p[0] : 0;
  if (n == 0) return 0;
  if (std::fwrite(p + 1, 1, n, receiptprinter) == n) return 0;
  return int16_t(std::ferror(receiptprinter));
}

int16_t CloseReceiptPrinter() {
  if (!receiptprinter) return 0;
  int status = std::fclose(receiptprinter);
  receiptprinter = nullptr;
  return int16_t(status);
}

// ---- Serial port ----

bool OpenComPort(const unsigned char* port, int32_t speed, int16_t parity, int16_t dataBits, int16_t stopBits,
                 int16_t flow) {
  bool result;
  if (OSUseBluetoothComm()) {
    result = OSConnectBluetoothComm();
  } else {
    char path[256];
    M4DevicePath(port, path);
    int fd = fixed_open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, -1);
    result = fd >= 0;
    if (result) {
      configure_serial(fd, speed, parity, dataBits, stopBits, flow);
      gComPort = fd;
    }
  }
  if (gbasep && gbasep->sw.serialPortFile) {
    int file = F4OpenC("gComPort.txt", F4FILE_READ | F4FILE_WRITE | F4FILE_CREATE);
    if (F4IsValid(file)) {
      if (gComPort >= 0 && gComPort != file) debug_close(gComPort);
      gComPort = file;
      // Written lines follow what earlier runs left.
      F4SetPos(file, uint64_t(F4GetEof(file)));
    }
    return true;
  }
  return result;
}

int16_t ReadComPort(unsigned char* out, int16_t n) {
  out[0] = 0;
  if (n > 255) n = 255;
  if (n <= 0) return 0;
  if (OSUseBluetoothComm()) {
    out[0] = uint8_t(OSReadBluetoothCommData(out + 1, n));
    return 0;
  }
  if (gComPort == -1) return 0;
  ssize_t got;
  do {
    got = read(gComPort, out + 1, size_t(n));
  } while (got < 0 && errno == EINTR);
  out[0] = got > 0 ? uint8_t(got) : 0;
  return 0;
}

bool OutComPort(const unsigned char* p) {
  if (OSUseBluetoothComm()) {
    OSOutBluetoothCommData(p);
    return true;
  }
  if (gComPort == -1 || !p) return true;
  (void)tcflush(gComPort, TCIFLUSH);
  size_t n = p[0], done = 0;
  while (done < n) {
    ssize_t w = write(gComPort, p + 1 + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  (void)tcdrain(gComPort);
  return true;
}

void CloseComPort() {
  if (gComPort == -1) return;
  (void)tcdrain(gComPort);
  debug_close(gComPort);
  gComPort = -1;
}

int32_t CountInComPort() { return 0; }

int16_t FileToComPort(const unsigned char*) { return 1; }
