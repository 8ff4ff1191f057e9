// Writing a few parts to a descriptor whole.
#pragma once

#include <sys/uio.h>

// Writes every byte of the parts, in as few system calls as the descriptor takes: again after an
// interruption and after a short write; empty parts are passed over. Returns 0, or the error number of the write that
// failed (EIO for one that wrote nothing). The parts are used up on the way.
int WriteFully(int fd, iovec* parts, int count);
