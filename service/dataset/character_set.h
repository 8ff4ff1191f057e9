// Values that Specific Character Set (0008,0005) governs arrive in the character set their data set
// declares; the program prints them, and makes file names from them, in UTF-8, the system's own
// encoding (the control reads our output as such). The toolkit does the conversion; the Japanese
// sets with code extensions, which its converter cannot select here, we read ourselves (see
// Iso2022Reader in the source).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

class DcmSpecificCharacterSet;

// The representations whose values the character set governs: PN, LO, SH, ST, LT, UC, UT. The
// others hold the default repertoire (ASCII) only.
bool IsGovernedByCharacterSet(DcmEVR vr);

// The character set this level of a data set or item declares: the value of its own (0008,0005)
// (empty when present without a value: the default repertoire), or nothing when it has none, so
// that an item inherits the set of the data set around it.
std::optional<std::string> DeclaredCharacterSet(DcmItem& item);

// Converts values to UTF-8, keeping one toolkit converter per character set for its lifetime.
class Utf8Converter {
 public:
  Utf8Converter();
  ~Utf8Converter();
  Utf8Converter(const Utf8Converter&) = delete;
  Utf8Converter& operator=(const Utf8Converter&) = delete;

  // Converts the bytes of one value of representation `vr`, declared under `characterSet` (the
  // text of (0008,0005), several values separated by "\"), into `utf8`. False when it cannot be
  // converted: a set neither the toolkit nor we can convert, or bytes that are no text of that
  // set (also any byte above 0x7f or an escape sequence under the default repertoire). Text
  // without bytes above 0x7f and without ESC is taken as it is.
  bool Convert(const std::string& characterSet, DcmEVR vr, const std::string& value, std::string& utf8);

 private:
  struct Reader;  // the toolkit's converter or ours, or neither
  Reader& ReaderFor(const std::string& characterSet);
  std::map<std::string, std::unique_ptr<Reader>> readers_;
};

// Converts every value the character set governs in `item`, and in the items of its sequences
// (each in the set declared where it stands), to UTF-8, and makes each (0008,0005) there
// "ISO_IR 192". False, with the tag of the first value that cannot be converted in `failedTag`,
// when one cannot; the item is then partly converted and must not be used.
bool ConvertItemToUtf8(DcmItem& item, DcmTagKey& failedTag);

// The value of an element at the top level of a data set in UTF-8, converted from the data set's
// character set (values joined by "\"); nullopt when it is missing or cannot be converted.
std::optional<std::string> ReadUtf8Text(DcmItem& dataset, const DcmTagKey& tag);
