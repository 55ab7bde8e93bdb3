/* A preload library for tests that count what a program writes to disk:
   every call of a flush (fsync, fdatasync, syncfs, sync_file_range) or a
   positioned write (pwrite, pwritev) appends its name and a newline to the
   file named by TARNO_SYNCCOUNT_FILE, then runs the real call. Ordinary
   write(2) calls (logs, console) are not counted. With
   TARNO_SYNCCOUNT_DELAY_US set, each flush first waits that many
   microseconds: a slow disk, for tests of what others see while a commit
   is under way. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static void note(const char* what) {
  const char* path = getenv("TARNO_SYNCCOUNT_FILE");
  if (!path) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  size_t n = strlen(what);
  if (n > sizeof line - 1) n = sizeof line - 1;
  memcpy(line, what, n);
  line[n] = '\n';
  (void)syscall(SYS_write, fd, line, n + 1);
  (void)syscall(SYS_close, fd);
}

static void slow_flush(void) {
  const char* delay = getenv("TARNO_SYNCCOUNT_DELAY_US");
  if (delay) usleep((useconds_t)strtoul(delay, NULL, 10));
}

int fsync(int fd) {
  note("fsync");
  slow_flush();
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  note("fdatasync");
  slow_flush();
  return (int)syscall(SYS_fdatasync, fd);
}

int syncfs(int fd) {
  note("syncfs");
  return (int)syscall(SYS_syncfs, fd);
}

int sync_file_range(int fd, off_t offset, off_t bytes, unsigned int flags) {
  note("sync_file_range");
  return (int)syscall(SYS_sync_file_range, fd, offset, bytes, flags);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  note("pwrite");
  return (ssize_t)syscall(SYS_pwrite64, fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  note("pwrite");
  return (ssize_t)syscall(SYS_pwrite64, fd, buf, count, offset);
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset) {
  note("pwrite");
  return (ssize_t)syscall(SYS_pwritev, fd, iov, iovcnt, (long)offset, (long)((unsigned long long)offset >> 32));
}
