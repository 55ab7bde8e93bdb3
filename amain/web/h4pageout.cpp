// Page output for scripts beyond plain text: a file as the reply body.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "web/h4reply.h"
#include "web/h4served.h"

bool WebOutputFile(const std::string& path, bool flag) {
  (void)flag;
  m4area* area = ThreadReplyArea(true);
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    hstring text;
    text.copyc("The file cannot be opened.");
    WebOutStringFormat(area, text);
    return false;
  }
  if (area) {
    M4AreaSetSize(area, 0);
    char piece[10000];
    for (;;) {
      const ssize_t n = read(fd, piece, sizeof piece);
      if (n <= 0) break;
      AddToM4Area(area, piece, int(n));
    }
  }
  close(fd);
  return true;
}
