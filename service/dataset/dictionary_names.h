// The names the program uses for dictionary entries: in the dump, and for keys given by name.
//
// Our output has always named three patient attributes "PatientsName", "PatientsBirthDate" and
// "PatientsSex", where the toolkit's dictionary now says "PatientName", "PatientBirthDate" and
// "PatientSex". The loaded dictionary is renamed once, right after loading, so every reader sees
// the same names whatever it asks first.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

// Puts our names for the three patient attributes into the loaded dictionary (keeping each entry's
// representation and multiplicity). Called where the dictionary is loaded; idempotent.
void ApplyDictionaryNames();

// The public tag a key name stands for: a public (even-group, non-private) dictionary entry of that
// exact name, or one of the toolkit's newer spellings of the renamed three. A name that only a
// private or odd-group entry carries (a vendor's "PatientName" in group 0013) stands for nothing.
// False when no public entry has the name.
bool FindPublicTagByName(const std::string& name, DcmTagKey& tag);
