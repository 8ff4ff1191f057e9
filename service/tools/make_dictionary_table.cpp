// Build step: turns the toolkit's text dictionaries into the table korvantis carries
// (service/dataset/built_in_dictionary.h).
//
//   make_dictionary_table <output.cpp> <dictionary file>...
//
// The files are read by the toolkit's own parser, in the order given, exactly as the toolkit reads
// them at run time; what it makes of them is written out entry by entry. Before writing, the
// entries are added afresh to an empty dictionary the way korvantis adds them, and the result must
// equal the parsed one (the order of the repeating entries decides which of two overlapping ranges
// a lookup finds). Any file that cannot be read, does not parse or gives no entries ends the build.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"

namespace {

struct VRName {
  DcmEVR vr;
  const char* identifier;
};

#define QUILLON_VR(x) \
  { x, #x }
const VRName kVRNames[] = {
    QUILLON_VR(EVR_AE),        QUILLON_VR(EVR_AS),        QUILLON_VR(EVR_AT),          QUILLON_VR(EVR_CS),
    QUILLON_VR(EVR_DA),        QUILLON_VR(EVR_DS),        QUILLON_VR(EVR_DT),          QUILLON_VR(EVR_FL),
    QUILLON_VR(EVR_FD),        QUILLON_VR(EVR_IS),        QUILLON_VR(EVR_LO),          QUILLON_VR(EVR_LT),
    QUILLON_VR(EVR_OB),        QUILLON_VR(EVR_OD),        QUILLON_VR(EVR_OF),          QUILLON_VR(EVR_OL),
    QUILLON_VR(EVR_OV),        QUILLON_VR(EVR_OW),        QUILLON_VR(EVR_PN),          QUILLON_VR(EVR_SH),
    QUILLON_VR(EVR_SL),        QUILLON_VR(EVR_SQ),        QUILLON_VR(EVR_SS),          QUILLON_VR(EVR_ST),
    QUILLON_VR(EVR_SV),        QUILLON_VR(EVR_TM),        QUILLON_VR(EVR_UC),          QUILLON_VR(EVR_UI),
    QUILLON_VR(EVR_UL),        QUILLON_VR(EVR_UR),        QUILLON_VR(EVR_US),          QUILLON_VR(EVR_UT),
    QUILLON_VR(EVR_UV),        QUILLON_VR(EVR_ox),        QUILLON_VR(EVR_px),          QUILLON_VR(EVR_xs),
    QUILLON_VR(EVR_lt),        QUILLON_VR(EVR_na),        QUILLON_VR(EVR_up),          QUILLON_VR(EVR_item),
    QUILLON_VR(EVR_metainfo),  QUILLON_VR(EVR_dataset),   QUILLON_VR(EVR_fileFormat),  QUILLON_VR(EVR_dicomDir),
    QUILLON_VR(EVR_dirRecord), QUILLON_VR(EVR_pixelSQ),   QUILLON_VR(EVR_pixelItem),   QUILLON_VR(EVR_UNKNOWN),
    QUILLON_VR(EVR_UN),        QUILLON_VR(EVR_PixelData), QUILLON_VR(EVR_OverlayData), QUILLON_VR(EVR_UNKNOWN2B),
};
#undef QUILLON_VR

const char* VRIdentifier(DcmEVR vr) {
  for (const VRName& v : kVRNames)
    if (v.vr == vr) return v.identifier;
  return nullptr;
}

const char* RestrictionIdentifier(DcmDictRangeRestriction r) {
  switch (r) {
    case DcmDictRange_Unspecified:
      return "DcmDictRange_Unspecified";
    case DcmDictRange_Odd:
      return "DcmDictRange_Odd";
    case DcmDictRange_Even:
      return "DcmDictRange_Even";
  }
  return nullptr;
}

// A C++ string literal of s, or nullptr. Everything outside printable ASCII is an octal escape
// (three digits, so a following digit cannot join it); '?' is escaped against trigraphs.
std::string Literal(const char* s) {
  if (!s) return "nullptr";
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

bool SameString(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

bool SameEntry(const DcmDictEntry& a, const DcmDictEntry& b) {
  return a.getGroup() == b.getGroup() && a.getElement() == b.getElement() && a.getUpperGroup() == b.getUpperGroup() &&
         a.getUpperElement() == b.getUpperElement() && a.getGroupRangeRestriction() == b.getGroupRangeRestriction() &&
         a.getElementRangeRestriction() == b.getElementRangeRestriction() && a.getEVR() == b.getEVR() &&
         a.getVMMin() == b.getVMMin() && a.getVMMax() == b.getVMMax() && SameString(a.getTagName(), b.getTagName()) &&
         SameString(a.getStandardVersion(), b.getStandardVersion()) &&
         SameString(a.getPrivateCreator(), b.getPrivateCreator());
}

std::string Describe(const DcmDictEntry& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// The entries in the order the table lists them: plain tags sorted (their order makes no
// difference to lookups), then the repeating ones in the dictionary's own order.
std::vector<const DcmDictEntry*> Entries(DcmDataDictionary& dict) {
  std::vector<const DcmDictEntry*> plain;
  for (DcmHashDictIterator it = dict.normalBegin(); it != dict.normalEnd(); ++it)
    if (*it) plain.push_back(*it);
  std::sort(plain.begin(), plain.end(), [](const DcmDictEntry* a, const DcmDictEntry* b) {
    if (a->getKey() != b->getKey()) return a->getKey() < b->getKey();
    const char* ca = a->getPrivateCreator() ? a->getPrivateCreator() : "";
    const char* cb = b->getPrivateCreator() ? b->getPrivateCreator() : "";
    return strcmp(ca, cb) < 0;
  });
  std::vector<const DcmDictEntry*> all = plain;
  for (DcmDictEntryListIterator it = dict.repeatingBegin(); it != dict.repeatingEnd(); ++it) all.push_back(*it);
  return all;
}

// Empty when adding the entries to a fresh dictionary gives the parsed one again; else what differs.
std::string ReplayDifference(DcmDataDictionary& parsed, const std::vector<const DcmDictEntry*>& entries) {
  DcmDataDictionary replayed(OFFalse, OFFalse);
  for (const DcmDictEntry* e : entries) replayed.addEntry(new DcmDictEntry(*e));
  if (replayed.numberOfNormalTagEntries() != parsed.numberOfNormalTagEntries() ||
      replayed.numberOfRepeatingTagEntries() != parsed.numberOfRepeatingTagEntries())
    return "the number of entries differs";
  for (DcmHashDictIterator it = parsed.normalBegin(); it != parsed.normalEnd(); ++it) {
    if (!*it) continue;
    const DcmDictEntry* found = replayed.findEntry((*it)->getKey(), (*it)->getPrivateCreator());
    if (!found || !SameEntry(*found, **it)) return "entry " + Describe(**it);
  }
  DcmDictEntryListIterator a = parsed.repeatingBegin(), b = replayed.repeatingBegin();
  for (; a != parsed.repeatingEnd() && b != replayed.repeatingEnd(); ++a, ++b)
    if (!SameEntry(**a, **b)) return "repeating entry " + Describe(**a) + " (in its place: " + Describe(**b) + ")";
  return "";
}

int Fail(const std::string& message) {
  fprintf(stderr, "make_dictionary_table: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return Fail("usage: make_dictionary_table <output.cpp> <dictionary file>...");
  const std::string output = argv[1];

  DcmDataDictionary parsed(OFFalse, OFFalse);
  std::vector<std::string> sources;
  for (int i = 2; i < argc; ++i) {
    if (!parsed.loadDictionary(argv[i], OFTrue))
      return Fail(std::string("cannot load the data dictionary ") + argv[i] +
                  " (missing, unreadable or with a bad line; it comes with the toolkit's package, and "
                  "QUILLON_DICTIONARY_FILES names the files)");
    // An empty file parses without complaint; as the source of the table it is a broken install.
    DcmDataDictionary alone(OFFalse, OFFalse);
    alone.loadDictionary(argv[i], OFTrue);
    if (alone.numberOfEntries() == 0) return Fail(std::string("the data dictionary ") + argv[i] + " holds no entries");
    sources.push_back(argv[i]);
  }

  const std::vector<const DcmDictEntry*> entries = Entries(parsed);
  const std::string difference = ReplayDifference(parsed, entries);
  if (!difference.empty())
    return Fail("adding the parsed entries afresh does not give the parsed dictionary: " + difference);

  // The texts once each, in the order of their first use; the entries name them by offset.
  std::string strings;
  std::map<std::string, size_t> offsets;
  auto offsetOf = [&](const char* s) -> std::string {
    if (!s) return "kNoBuiltInString";
    auto found = offsets.find(s);
    if (found == offsets.end()) {
      found = offsets.emplace(s, strings.size()).first;
      strings.append(s);
      strings.push_back('\0');
    }
    return std::to_string(found->second);
  };

  std::ostringstream table;
  for (const DcmDictEntry* e : entries) {
    const char* vr = VRIdentifier(e->getEVR());
    if (!vr) return Fail("no name for the representation of " + Describe(*e));
    char tags[64];
    snprintf(tags, sizeof tags, "0x%04X, 0x%04X, 0x%04X, 0x%04X", e->getGroup(), e->getElement(), e->getUpperGroup(),
             e->getUpperElement());
    const std::string name = offsetOf(e->getTagName());
    const std::string version = offsetOf(e->getStandardVersion());
    const std::string creator = offsetOf(e->getPrivateCreator());
    table << "    {" << tags << ", " << RestrictionIdentifier(e->getGroupRangeRestriction()) << ", "
          << RestrictionIdentifier(e->getElementRangeRestriction()) << ", " << vr << ", " << e->getVMMin() << ", "
          << e->getVMMax() << ", " << name << ", " << version << ", " << creator << "},  // "
          << Literal(e->getTagName()) << "\n";
  }
  if (strings.size() >= 0xFFFFFFFFu) return Fail("the texts of the entries do not fit their offsets");

  std::ostringstream out;
  out << "// Generated by make_dictionary_table from";
  for (const std::string& s : sources) out << ' ' << s;
  out << "; do not edit.\n#include \"built_in_dictionary.h\"\n\n"
      << "const BuiltInDictionaryEntry kBuiltInDictionary[] = {\n"
      << table.str()
      << "};\n\nconst size_t kBuiltInDictionarySize = sizeof kBuiltInDictionary / sizeof kBuiltInDictionary[0];\n\n"
      << "// Every text with its terminating NUL; the literal adds one more at the end.\n"
      << "const char kBuiltInDictionaryStrings[] =\n";
  // One literal piece per text; "\0" is followed by a piece of its own, so no digit can join it.
  if (strings.empty()) out << "    \"\"\n";
  for (size_t start = 0; start < strings.size();) {
    const size_t end = strings.find('\0', start);
    out << "    " << Literal(strings.substr(start, end - start).c_str()) << " \"\\0\"\n";
    start = end + 1;
  }
  out << "    ;\n\nconst size_t kBuiltInDictionaryStringsSize = sizeof kBuiltInDictionaryStrings - 1;\n";

  // Written aside and renamed, so a failed run never leaves a half table for the next build.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) return Fail("cannot write " + temporary);
  }
  if (rename(temporary.c_str(), output.c_str()) != 0) return Fail("cannot rename " + temporary + " to " + output);
  return 0;
}
