#include "service/built_in_dictionary.h"

#include <memory>

void AddBuiltInDictionary(DcmDataDictionary& dict) {
  for (size_t i = 0; i < kBuiltInDictionarySize; ++i) {
    const BuiltInDictionaryEntry& e = kBuiltInDictionary[i];
    // The table lives as long as the process, so the entries point at its strings, uncopied.
    auto entry = std::make_unique<DcmDictEntry>(
        e.group, e.element, e.upperGroup, e.upperElement, DcmVR(e.vr), BuiltInDictionaryString(e.name), e.vmMin,
        e.vmMax, BuiltInDictionaryString(e.version), OFFalse, BuiltInDictionaryString(e.privateCreator));
    entry->setGroupRangeRestriction(e.groupRestriction);
    entry->setElementRangeRestriction(e.elementRestriction);
    dict.addEntry(entry.release());  // the dictionary owns it from here
  }
}
