#include <cstdio>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dul.h"
#include "service/modes.h"

// A child of the store server's fork ends as soon as it has served its association and its output
// is out (the streams are unbuffered; the flush is for anything that is not). Freeing what it
// inherited, the data dictionary above all, would first copy every page of it that the parent
// still shares: 25 ms of CPU for a C-ECHO's child, up to 100 ms for a child that stored, while the
// other senders wait for a processor. In a sanitizer build the child ends normally, for the leak
// check.
int main(int argc, char* argv[]) {
  const int code = ServiceMain(argc, argv);
#if !defined(__SANITIZE_ADDRESS__)
  if (DUL_processIsForkedChild()) {
    fflush(nullptr);
    _exit(code);
  }
#endif
  return code;
}
