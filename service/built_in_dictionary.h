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
// (DcmVariableVM for "n"), name, standard version and private creator (nullptr for public tags).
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
  const char* name;
  const char* version;
  const char* privateCreator;
};

// Generated at build time; the entries of the normal (plain tag) part in tag order, then the
// repeating ones in the order the toolkit's parser left them, which decides the lookup of
// overlapping ranges.
extern const BuiltInDictionaryEntry kBuiltInDictionary[];
extern const size_t kBuiltInDictionarySize;

// Adds every entry of the table to dict (the strings stay the table's own). On a dictionary that
// holds only the toolkit's skeleton it gives the same dictionary as loading the text files.
void AddBuiltInDictionary(DcmDataDictionary& dict);
