/*
 * Calls writev until every part is written, dropping emptied parts and moving past the bytes of
 * each short write.
 */
#include "write_fully.h"

#include <cerrno>

int WriteFully(int fd, iovec* parts, int count) {
  while (true) {
    while (count > 0 && parts->iov_len == 0) {
      ++parts;
      --count;
    }
    if (count == 0) return 0;
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    size_t written = static_cast<size_t>(n);
    // Drops each part the write finished; what remains of written is the bytes already taken from
    // the first unfinished part.
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= written;
    }
  }
}
