/* Checks that a receiver stored exactly what was sent: every DICOM file in RECEIVED_DIR must carry
 * the data set of the file in SENT_DIR with the same SOP instance UID (0002,0003), byte for byte,
 * and every file sent must have been stored once. Only the data set counts: the meta header
 * (preamble, "DICM" and group 0002) is the receiver's own. Silent when everything matches; else one
 * line per fault on stderr, naming the file, and exit code 1 (2: bad usage or an unreadable dir).
 *
 *   dataset_cmp SENT_DIR RECEIVED_DIR
 *
 * Files are compared in blocks; a data set of 100 MB costs its reading from the page cache.
 */
#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 1 << 20, kShownFaults = 10 };

static int faults = 0;

/* Counts a fault; only the first few are printed (a receiver that writes every file wrong). */
static void Fault(const char* format, ...) {
  if (faults++ >= kShownFaults) return;
  va_list args;
  va_start(args, format);
  fputs("bench: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

struct Entry {
  char* path;
  char uid[65];
  long offset; /* where the data set starts */
  long size;   /* of the whole file */
  int stored;
};

/* Reads the meta header: fills uid and offset; returns NULL or what is wrong with the file. */
static const char* ReadMeta(FILE* f, struct Entry* e) {
  unsigned char head[132];
  if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head + 128, "DICM", 4) != 0)
    return "not a DICOM file (no preamble and \"DICM\")";
  long pos = 132;
  e->uid[0] = 0;
  for (;;) {
    unsigned char el[12];
    size_t got = fread(el, 1, 8, f);
    if (got < 8 || (el[0] | el[1] << 8) != 0x0002) break; /* the data set begins (or the file ends) */
    unsigned element = el[2] | el[3] << 8;
    unsigned long len;
    long headLen = 8;
    if ((el[4] == 'O' && strchr("BWFDLV", el[5])) || (el[4] == 'S' && el[5] == 'Q') ||
        (el[4] == 'U' && strchr("TNCRV", el[5])) || (el[4] == 'S' && el[5] == 'V')) {
      if (fread(el + 8, 1, 4, f) != 4) return "meta header cut short";
      len =
          (unsigned long)el[8] | (unsigned long)el[9] << 8 | (unsigned long)el[10] << 16 | (unsigned long)el[11] << 24;
      headLen = 12;
    } else {
      len = el[6] | el[7] << 8;
    }
    if (len == 0xFFFFFFFFul) return "meta header element of undefined length";
    if (element == 0x0003 && len < sizeof e->uid) {
      if (fread(e->uid, 1, len, f) != len) return "meta header cut short";
      size_t end = len;
      e->uid[end] = 0;
      while (end > 0 && (e->uid[end - 1] == 0 || e->uid[end - 1] == ' ')) e->uid[--end] = 0;
    } else if (fseek(f, (long)len, SEEK_CUR) != 0) {
      return "meta header cut short";
    }
    pos += headLen + (long)len;
  }
  if (e->uid[0] == 0) return "no media storage SOP instance UID (0002,0003) in its meta header";
  e->offset = pos;
  if (fseek(f, 0, SEEK_END) != 0) return "cannot seek";
  e->size = ftell(f);
  if (e->size < pos) return "meta header cut short";
  return NULL;
}

static int Load(const char* dir, struct Entry** out, size_t* count) {
  DIR* d = opendir(dir);
  if (!d) {
    fprintf(stderr, "dataset_cmp: %s: %s\n", dir, strerror(errno));
    return -1;
  }
  size_t cap = 0, n = 0;
  struct Entry* list = NULL;
  struct dirent* de;
  while ((de = readdir(d)) != NULL) {
    if (de->d_name[0] == '.') continue;
    if (n == cap) {
      cap = cap ? 2 * cap : 256;
      list = realloc(list, cap * sizeof *list);
      if (!list) abort();
    }
    struct Entry* e = &list[n];
    memset(e, 0, sizeof *e);
    e->path = malloc(strlen(dir) + strlen(de->d_name) + 2);
    if (!e->path) abort();
    sprintf(e->path, "%s/%s", dir, de->d_name);
    FILE* f = fopen(e->path, "rb");
    const char* fault = f ? ReadMeta(f, e) : strerror(errno);
    if (f) fclose(f);
    if (fault) {
      Fault("%s: %s", e->path, fault);
      free(e->path);
      continue;
    }
    ++n;
  }
  closedir(d);
  *out = list;
  *count = n;
  return 0;
}

static int ByUid(const void* a, const void* b) {
  return strcmp(((const struct Entry*)a)->uid, ((const struct Entry*)b)->uid);
}

/* Reports where the data sets part, if they do. */
static void SameDataSet(const struct Entry* sent, const struct Entry* got, char* a, char* b) {
  long sentLen = sent->size - sent->offset, gotLen = got->size - got->offset;
  FILE* fs = fopen(sent->path, "rb");
  FILE* fg = fopen(got->path, "rb");
  int differs = 0;
  long at = 0;
  if (!fs || !fg || fseek(fs, sent->offset, SEEK_SET) != 0 || fseek(fg, got->offset, SEEK_SET) != 0) {
    Fault("%s: cannot be read against %s", got->path, sent->path);
    differs = 1;
  }
  while (!differs) {
    size_t na = fread(a, 1, kBlock, fs), nb = fread(b, 1, kBlock, fg);
    size_t n = na < nb ? na : nb;
    if (memcmp(a, b, n) != 0) {
      while (a[at % kBlock] == b[at % kBlock]) ++at;
      Fault("%s: its data set differs from that of %s (sent) at byte %ld of %ld", got->path, sent->path, at, sentLen);
      differs = 1;
    } else if (na != nb) {
      Fault("%s: its data set has %ld bytes, that of %s (sent) %ld", got->path, gotLen, sent->path, sentLen);
      differs = 1;
    } else if (na == 0) {
      break;
    }
    at += (long)n;
  }
  if (fs) fclose(fs);
  if (fg) fclose(fg);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: dataset_cmp SENT_DIR RECEIVED_DIR\n");
    return 2;
  }
  struct Entry *sent, *got;
  size_t nSent, nGot;
  if (Load(argv[1], &sent, &nSent) < 0 || Load(argv[2], &got, &nGot) < 0) return 2;
  if (nSent > 0) qsort(sent, nSent, sizeof *sent, ByUid);
  char* a = malloc(kBlock);
  char* b = malloc(kBlock);
  if (!a || !b) abort();
  for (size_t i = 0; i < nGot; ++i) {
    struct Entry* s = nSent > 0 ? bsearch(&got[i], sent, nSent, sizeof *sent, ByUid) : NULL;
    if (!s) {
      Fault("%s: no file sent has its SOP instance UID %s", got[i].path, got[i].uid);
    } else if (s->stored++) {
      Fault("%s: %s (sent) was stored more than once", got[i].path, s->path);
    } else {
      SameDataSet(s, &got[i], a, b);
    }
  }
  for (size_t i = 0; i < nSent; ++i) {
    if (!sent[i].stored) {
      Fault("%s (sent) was not stored in %s", sent[i].path, argv[2]);
    }
  }
  if (faults > kShownFaults) fprintf(stderr, "bench: %s: %d faults in all\n", argv[2], faults);
  return faults ? 1 : 0;
}
