#include <cstdio>

#include <unistd.h>

#include "modes.h"
#include "output.h"

// Every run ends as soon as its output is out (the streams are unbuffered; the flushes are for
// anything that is not), without the static destructors: they would only free what the process
// is about to lose anyway, the data dictionary above all, some 16,000 blocks freed one by one at
// the end of every operation. In a child of the store server's fork that freeing would also first
// copy every page of the dictionary that the parent still shares: 25 ms of CPU for a C-ECHO's
// child, up to 100 ms for a child that stored, while the other senders wait for a processor. In a
// sanitizer build every run ends normally, for the leak check.
int main(int argc, char* argv[]) {
  const int code = ServiceMain(argc, argv);
#if !defined(__SANITIZE_ADDRESS__)
  FlushGatheredOutput();
  fflush(nullptr);
  _exit(code);
#endif
  return code;
}
