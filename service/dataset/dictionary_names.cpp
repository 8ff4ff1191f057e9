/*
 * Renames three patient attributes in the loaded global data dictionary, and resolves key names to
 * public tags. ApplyDictionaryNames takes the dictionary's write lock, skips any entry already
 * carrying our name, and adds a replacement entry that keeps the old representation and
 * multiplicity, or a single-valued entry of the table's VR when the tag is absent.
 * FindPublicTagByName answers the three names in either spelling from the table, without touching
 * the dictionary. It then scans the dictionary's normal entries, then its repeating ones,
 * accepting only public entries.
 */
#include "dictionary_names.h"

#include <cstring>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

struct PatientName {
  DcmTagKey tag;
  DcmEVR vr;
  const char* ours;     // what the dump shows and keys accept
  const char* toolkit;  // the toolkit's spelling, accepted for keys too
};

const PatientName kPatientNames[] = {
    {DCM_PatientName, EVR_PN, "PatientsName", "PatientName"},
    {DCM_PatientBirthDate, EVR_DA, "PatientsBirthDate", "PatientBirthDate"},
    {DCM_PatientSex, EVR_CS, "PatientsSex", "PatientSex"},
};

// The group's low bit makes it odd: a vendor entry in group 0x0013 fails here even without a
// private creator.
bool IsPublicEntry(const DcmDictEntry& entry) {
  return entry.getPrivateCreator() == nullptr && (entry.getGroup() & 1) == 0 &&
         entry.getGroupRangeRestriction() != DcmDictRange_Odd;
}

template <typename Iterator>
const DcmDictEntry* FindPublic(Iterator begin, Iterator end, const char* name) {
  for (Iterator it = begin; it != end; ++it) {
    const DcmDictEntry* entry = *it;
    if (entry && IsPublicEntry(*entry) && entry->getTagName() && strcmp(entry->getTagName(), name) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

void ApplyDictionaryNames() {
  DcmDataDictionary& dict = dcmDataDict.wrlock();
  for (const PatientName& p : kPatientNames) {
    const DcmDictEntry* old = dict.findEntry(p.tag, nullptr);
    // Skipping an entry that already has our name makes repeated calls add nothing.
    if (old && old->getTagName() && strcmp(old->getTagName(), p.ours) == 0) continue;
    // Adding an entry for a tag the dictionary has replaces the old entry.
    DcmDictEntry* renamed =
        old ? new DcmDictEntry(p.tag.getGroup(), p.tag.getElement(), old->getVR(), p.ours, old->getVMMin(),
                               old->getVMMax(), old->getStandardVersion(), OFTrue, nullptr)
            : new DcmDictEntry(p.tag.getGroup(), p.tag.getElement(), DcmVR(p.vr), p.ours, 1, 1, "dicom", OFTrue,
                               nullptr);
    dict.addEntry(renamed);
  }
  dcmDataDict.wrunlock();
}

bool FindPublicTagByName(const std::string& name, DcmTagKey& tag) {
  for (const PatientName& p : kPatientNames) {
    if (name == p.ours || name == p.toolkit) {
      tag = p.tag;
      return true;
    }
  }
  DcmDataDictionary& dict = dcmDataDict.wrlock();
  const DcmDictEntry* entry = FindPublic(dict.normalBegin(), dict.normalEnd(), name.c_str());
  // Normal entries are searched first, so a name carried by both a normal and a repeating entry
  // yields the normal one's tag.
  if (!entry) entry = FindPublic(dict.repeatingBegin(), dict.repeatingEnd(), name.c_str());
  if (entry) tag = DcmTagKey(entry->getGroup(), entry->getElement());
  dcmDataDict.wrunlock();
  return entry != nullptr;
}
