// The data dictionary korvantis carries in itself. The toolkit package here has none compiled in and
// reads its text files (some 8000 lines) afresh in every process, which cost each run of the
// program more CPU than a whole echo. The build turns those same files into the table below
// (service/tools/make_dictionary_table.cpp), so a run only adds ready-made entries.
#pragma once

#include <cstddef>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"

// One dictionary entry as the toolkit's parser made it from the text: its tag range (lower bound
// equal to upper bound for a plain tag), odd/even restrictions, representation, multiplicity
// (DcmVariableVM for "n"), name, standard version and private creator (kNoBuiltInString for public
// tags). The texts are offsets into kBuiltInDictionaryStrings, not pointers: a table of pointers
// in a position-independent program is some 19,000 relocations that the dynamic linker applies at
// every start, writing each of the table's 110 pages; offsets leave it read-only and untouched
// until it is read.
struct BuiltInDictionaryEntry {
  Uint16 group;
  Uint16 element;
  Uint16 upperGroup;
  Uint16 upperElement;
  DcmDictRangeRestriction groupRestriction;
  DcmDictRangeRestriction elementRestriction;
  DcmEVR vr;
  int vmMin;
  int vmMax;
  Uint32 name;
  Uint32 version;
  Uint32 privateCreator;
};

// The offset that stands for no text (a null pointer in the toolkit's entry).
constexpr Uint32 kNoBuiltInString = 0xFFFFFFFFu;

// Generated at build time; the entries of the normal (plain tag) part in tag order, then the
// repeating ones in the order the toolkit's parser left them, which decides the lookup of
// overlapping ranges. The texts are NUL-terminated, one after another.
extern const BuiltInDictionaryEntry kBuiltInDictionary[];
extern const size_t kBuiltInDictionarySize;
extern const char kBuiltInDictionaryStrings[];
extern const size_t kBuiltInDictionaryStringsSize;

// The text at an entry's offset, nullptr for kNoBuiltInString.
inline const char* BuiltInDictionaryString(Uint32 offset) {
  return offset == kNoBuiltInString ? nullptr : kBuiltInDictionaryStrings + offset;
}

// Adds every entry of the table to dict (the strings stay the table's own). On a dictionary that
// holds only the toolkit's skeleton it gives the same dictionary as loading the text files.
void AddBuiltInDictionary(DcmDataDictionary& dict);
