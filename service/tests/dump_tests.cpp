// The dataset dump, checked line by line against hand-written expectations, and against the
// toolkit's own print for the element kinds where both must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dataset_dump.h"
#include "dimse_responses.h"

namespace {

// Builds a raw dataset byte stream the way a peer would send it.
class RawStream {
 public:
  // The flag decides both how each element is written (with or without its two representation
  // letters) and which little endian syntax ReadInto hands to the reader, so the bytes and the
  // reader always agree on the form.
  explicit RawStream(bool explicitVR) : explicit_(explicitVR) {}

  // Writes the tag, then the length field the form asks for, then the value bytes as given. For
  // example, Element(0x0010, 0x0020, "LO", "ID1 ") in explicit form gives four tag bytes, "LO", a
  // two-byte length 4 and the four value bytes: twelve bytes in all.
  RawStream& Element(Uint16 group, Uint16 element, const char* vr, const std::string& value) {
    Tag(group, element);
    if (explicit_) {
      bytes_.push_back(static_cast<unsigned char>(vr[0]));
      bytes_.push_back(static_cast<unsigned char>(vr[1]));
      // Explicit little endian gives these representations two reserved zero bytes and a 32-bit
      // length; every other one has a 16-bit length right after its letters.
      if (LongForm(vr)) {
        U16(0);
        U32(static_cast<Uint32>(value.size()));
      } else {
        // The short form holds lengths up to 65535; the longest value these tests write has 1212
        // bytes.
        U16(static_cast<Uint16>(value.size()));
      }
    } else {
      // The implicit form carries no representation, so the reader takes it from the dictionary;
      // the vr argument is then used for nothing.
      U32(static_cast<Uint32>(value.size()));
    }
    // No padding is added: an odd value goes out odd, and the reader pads it to even (the
    // character set test counts on that).
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // Sequence start; length DCM_UndefinedLength for undefined.
  RawStream& Sequence(Uint16 group, Uint16 element, Uint32 length) {
    Tag(group, element);
    if (explicit_) {
      bytes_.push_back('S');
      bytes_.push_back('Q');
      U16(0);
    }
    U32(length);
    return *this;
  }
  // Items carry no representation in either form: the item tag and a 32-bit length, undefined or
  // the byte count of its elements.
  RawStream& Item(Uint32 length) {
    Tag(0xfffe, 0xe000);
    U32(length);
    return *this;
  }
  // Only an item of undefined length needs this delimiter; an item with an explicit length ends by
  // its count, as in ExplicitLengths.
  RawStream& ItemEnd() {
    Tag(0xfffe, 0xe00d);
    U32(0);
    return *this;
  }
  // Closes a sequence of undefined length; like ItemEnd it has a zero length and no value.
  RawStream& SequenceEnd() {
    Tag(0xfffe, 0xe0dd);
    U32(0);
    return *this;
  }

  size_t size() const { return bytes_.size(); }

  // Reads the stream into a dataset as the network layer does.
  void ReadInto(DcmDataset& ds) const {
    // The buffer stream reads straight from bytes_; setEos marks that no more data follows, so
    // read takes the stream as complete rather than waiting for more.
    DcmInputBufferStream in;
    in.setBuffer(bytes_.data(), static_cast<offile_off_t>(bytes_.size()));
    in.setEos();
    // transferInit and transferEnd bracket the read, which the toolkit's incremental read expects;
    // the syntax follows the same flag that chose the byte layout.
    ds.transferInit();
    const OFCondition cond = ds.read(in, explicit_ ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit);
    ds.transferEnd();
    // An ASSERT in a helper returns only from the helper: a failed read stops ReadInto, and the
    // calling test goes on with whatever the dataset holds.
    ASSERT_TRUE(cond.good()) << cond.text();
  }

 private:
  // SQ is here too, so Element could write a sequence header; Sequence itself writes its letters
  // without asking.
  static bool LongForm(const char* vr) {
    return !strcmp(vr, "OB") || !strcmp(vr, "OW") || !strcmp(vr, "UN") || !strcmp(vr, "UT") || !strcmp(vr, "OF") ||
           !strcmp(vr, "SQ");
  }
  // Low byte first: 0x1234 goes out as 34 12, whatever the host's byte order.
  void U16(Uint16 v) {
    bytes_.push_back(v & 0xff);
    bytes_.push_back(v >> 8);
  }
  // Low half first, so 0x00010002 goes out as 02 00 01 00.
  void U32(Uint32 v) {
    U16(v & 0xffff);
    U16(v >> 16);
  }
  // Group then element, each little endian, which is how both little endian syntaxes open every
  // element, item and delimiter.
  void Tag(Uint16 g, Uint16 e) {
    U16(g);
    U16(e);
  }

  // Fixed at construction: one stream is all explicit or all implicit.
  bool explicit_;
  std::vector<unsigned char> bytes_;
};

// Packs each value as two little endian bytes; anything above 0xffff loses its high bits. {0xfffe}
// becomes fe ff, which an SS element reads as -2.
std::string Le16(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  return s;
}

// Copies each value's bytes in host order, so the FD and FL cases match the little endian stream
// only on a little endian host.
template <typename T>
std::string Bytes(std::initializer_list<T> values) {
  std::string s;
  for (T v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}

// Element line as the format demands: field padded to 40, " # ", length in 3, "," VM in 2, name.
std::string Line(const std::string& head, const std::string& field, const std::string& length, int vm,
                 const std::string& name, int level = 1) {
  // Nesting indents by two blanks a level: level 1 has none, level 3 four.
  std::string line(static_cast<size_t>(2 * (level - 1)), ' ');
  line += head + " " + field;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "[\xc3\x9c]" is four bytes
  // but three characters wide, and gets 37 blanks.
  size_t width = 0;  // in characters: the field is UTF-8
  for (unsigned char c : field)
    if ((c & 0xc0) != 0x80) ++width;
  // A field of 40 characters or more gets no blanks; the rest of the line just follows it.
  if (width < 40) line.append(40 - width, ' ');
  char tail[32];
  // A length wider than three or a multiplicity wider than two pushes on, as " # 1212,12 " does; a
  // length of "8" with one value gives " #   8, 1 ".
  snprintf(tail, sizeof tail, " # %3s,%2d ", length.c_str(), vm);
  return line + tail + name + "\n";
}

// Checks the two header lines, then cuts through the end of the syntax line, leaving only element
// lines. If the dump has no newline after the header, find gives npos, npos + 1 wraps to 0, and
// the whole dump comes back for the comparison to show.
std::string Body(const std::string& dump) {
  const std::string header = "\n# Dicom-Data-Set\n# Used TransferSyntax: ";
  EXPECT_EQ(dump.compare(0, header.size(), header), 0) << dump;
  return dump.substr(dump.find('\n', header.size()) + 1);
}

// One element written in explicit form with the given representation, and the one dump line it
// must give after the header.
struct LineCase {
  const char* what;
  Uint16 group, element;
  const char* vr;
  std::string value;
  std::string expected;
};

}  // namespace

TEST(DumpLines, OneElementPerKind) {
  // 38 characters plus the two brackets make a field of exactly 40.
  const std::string longValue(38, 'A');
  // Lengths and multiplicities wider than their columns push the rest of the line on.
  std::string twelveValues;
  // Twelve values of 100 bytes and eleven backslashes make 1211 bytes; the trailing blank makes
  // the length 1212 and even, and the dump drops the blank but still reports 1212.
  for (int i = 0; i < 12; ++i) twelveValues += (i ? "\\" : "") + std::string(100, 'x');
  std::string hundredNumbers, hundredField;
  // A hundred US values i*7, two bytes each, so the length is 200 and the multiplicity 100; the
  // last, 693, is 0x02b5 and goes out as b5 02.
  for (unsigned i = 0; i < 100; ++i) {
    hundredNumbers += static_cast<char>((i * 7) & 0xff);
    hundredNumbers += static_cast<char>((i * 7) >> 8);
    hundredField += (i ? "\\" : "") + std::to_string(i * 7);
  }
  const std::vector<LineCase> cases = {
      {"worked line, name", 0x0010, 0x0010, "PN", "DOE^JOHN",
       Line("(0010,0010) PN", "[DOE^JOHN]", "8", 1, "PatientsName")},
      {"worked line, empty", 0x0010, 0x0020, "LO", "",
       Line("(0010,0020) LO", "(no value available)", "0", 0, "PatientID")},
      {"pad blank removed, length kept", 0x0010, 0x0010, "PN", "SMITH ",
       Line("(0010,0010) PN", "[SMITH]", "6", 1, "PatientsName")},
      {"all trailing blanks removed, leading kept", 0x0008, 0x103e, "LO", " HEAD   ",
       Line("(0008,103e) LO", "[ HEAD]", "8", 1, "SeriesDescription")},
      {"two values", 0x0008, 0x0061, "CS", "CT\\MR ", Line("(0008,0061) CS", "[CT\\MR]", "6", 2, "ModalitiesInStudy")},
      {"backslash counts in text kinds too", 0x0010, 0x21b0, "LT", "a\\b\\c ",
       Line("(0010,21b0) LT", "[a\\b\\c]", "6", 3, "AdditionalPatientHistory")},
      {"length of four digits, twelve values", 0x0010, 0x21b0, "LT", twelveValues + " ",
       "(0010,21b0) LT [" + twelveValues + "] # 1212,12 AdditionalPatientHistory\n"},
      {"a hundred values", 0x0018, 0x1310, "US", hundredNumbers,
       "(0018,1310) US " + hundredField + " # 200,100 AcquisitionMatrix\n"},
      {"field of 40 takes no blanks", 0x0008, 0x103e, "LO", longValue,
       "(0008,103e) LO [" + longValue + "] #  38, 1 SeriesDescription\n"},
      {"bracket unchanged", 0x0010, 0x0010, "PN", "Mu]ller]^X",
       Line("(0010,0010) PN", "[Mu]ller]^X]", "10", 1, "PatientsName")},
      {"UID with a name", 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.2.2.1\0", 28),
       Line("(0008,0016) UI", "=FINDStudyRootQueryRetrieveInformationModel", "28", 1, "SOPClassUID")},
      {"UID without a name, pad removed", 0x0020, 0x000d, "UI", std::string("1.2.3\0", 6),
       Line("(0020,000d) UI", "[1.2.3]", "6", 1, "StudyInstanceUID")},
      {"UID blanks removed", 0x0020, 0x000e, "UI", " 1.2. 34",
       Line("(0020,000e) UI", "[1.2.34]", "8", 1, "SeriesInstanceUID")},
      {"US several values", 0x0018, 0x1310, "US", Le16({0, 256, 512, 0}),
       Line("(0018,1310) US", "0\\256\\512\\0", "8", 4, "AcquisitionMatrix")},
      {"SS negative", 0x0018, 0x9219, "SS", Le16({0xfffe}), Line("(0018,9219) SS", "-2", "2", 1, "TagAngleSecondAxis")},
      {"FD in %g", 0x0008, 0x1163, "FD", Bytes<double>({1.0 / 3.0, 2.5e10}),
       Line("(0008,1163) FD", "0.333333\\2.5e+10", "16", 2, "TimeRange")},
      {"FL in %g", 0x0010, 0x9431, "FL", Bytes<float>({0.1f}),
       Line("(0010,9431) FL", "0.1", "4", 1, "ExaminedBodyThickness")},
      {"AT", 0x0020, 0x9165, "AT", Le16({0x0010, 0x0020, 0x0008, 0x0052}),
       Line("(0020,9165) AT", "(0010,0020)\\(0008,0052)", "8", 2, "DimensionIndexPointer")},
      {"OB bytes", 0x0002, 0x0031, "OB", std::string("\x00\x01\xab\xff", 4),
       Line("(0002,0031) OB", "00\\01\\ab\\ff", "4", 1, "RTVMetaInformationVersion")},
      {"OW words", 0x0028, 0x1201, "OW", Le16({0x1234, 0xbeef}),
       Line("(0028,1201) OW", "1234\\beef", "4", 1, "RedPaletteColorLookupTableData")},
      {"empty OB", 0x0002, 0x0031, "OB", "",
       Line("(0002,0031) OB", "(no value available)", "0", 1, "RTVMetaInformationVersion")},
      {"CR LF cannot forge a header line", 0x0010, 0x0010, "PN", "EVIL\r\nRESPONSE: 7 (Pending) ",
       Line("(0010,0010) PN", "[EVIL\\015\\012RESPONSE: 7 (Pending)]", "28", 1, "PatientsName")},
      {"NUL padding of a text is no part of it", 0x0010, 0x0020, "LO", std::string("AB\0\0", 4),
       Line("(0010,0020) LO", "[AB]", "4", 1, "PatientID")},
      {"NUL, TAB and ESC escaped", 0x0010, 0x0010, "PN", std::string("A\0B\tC\x1b$B", 8),
       Line("(0010,0010) PN", "[A\\000B\\011C\\033$B]", "8", 1, "PatientsName")},
      // DEL is a control character too: a terminal would act on it.
      {"DEL escaped", 0x0010, 0x0010, "PN",
       "A\x7f"
       "B ",
       Line("(0010,0010) PN", "[A\\177B]", "4", 1, "PatientsName")},
      // A backslash before what reads as an escape's digits has the first digit escaped, so that
      // the values A and 033 do not print as A and ESC; other backslashes print as they stand.
      {"a value that begins with escape digits", 0x0010, 0x0020, "LO", "A\\033 ",
       Line("(0010,0020) LO", "[A\\\\06033]", "6", 2, "PatientID")},
      {"a backslash inside a text before escape digits", 0x0010, 0x21b0, "LT", "x\\377\\\\1234 ",
       Line("(0010,21b0) LT", "[x\\\\06377\\\\\\061234]", "12", 4, "AdditionalPatientHistory")},
      {"a backslash before an escaped byte", 0x0010, 0x21b0, "LT", "x\\\x1b ",
       Line("(0010,21b0) LT", "[x\\\\033]", "4", 2, "AdditionalPatientHistory")},
      {"backslashes before other digits stay", 0x0010, 0x0020, "LO", "A\\456\\09\\12\\3 ",
       Line("(0010,0020) LO", "[A\\456\\09\\12\\3]", "14", 5, "PatientID")},
  };
  // A fresh dataset for each case, so no element of an earlier case reaches the line compared; the
  // header is cut off and only the one element line is left.
  for (const LineCase& c : cases) {
    DcmDataset ds;
    RawStream(true).Element(c.group, c.element, c.vr, c.value).ReadInto(ds);
    EXPECT_EQ(Body(DatasetDump(ds)), c.expected) << c.what;
  }
}

// Values print in UTF-8, converted from the set the data set declares; what cannot be converted
// keeps its bytes, escaped (ESC too), so the output stays valid UTF-8 and no control byte of the
// peer's reaches it. The length stays the received one.
TEST(DumpLines, ValuesConvertedFromTheirCharacterSet) {
  // characterSet nullptr writes no (0008,0005) at all, while "" writes one with an empty value;
  // the cases show both reading as ASCII only.
  struct Case {
    const char* what;
    const char* characterSet;  // nullptr: no (0008,0005)
    Uint16 group, element;
    const char* vr;
    std::string value;
    std::string field;
    int vm;
    const char* name;
  };
  // Twelve bytes, the last a pad blank that the expected field drops.
  const std::string muellerLatin1 = "M\xdcLLER^J\xd6RG ";
  const std::string mueller = "[M\xc3\x9cLLER^J\xc3\x96RG]";
  // The examples of the standard: Yamada^Tarou=山田^太郎=やまだ^たろう, Hong^Gildong=洪^吉洞=홍^길동.
  const std::string yamadaJis = "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
  const std::string yamadaUtf8 =
      "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^"
      "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86";
  const std::string hongKsx =
      "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf";
  const std::string hongUtf8 = "\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99";
  const std::vector<Case> cases = {
      {"Latin-1 name", "ISO_IR 100", 0x0010, 0x0010, "PN", muellerLatin1, mueller, 1, "PatientsName"},
      {"UTF-8 name", "ISO_IR 192", 0x0010, 0x0010, "PN", "M\xc3\x9cLLER^J\xc3\x96RG ", mueller, 1, "PatientsName"},
      {"one value ISO 2022 IR 100", "ISO 2022 IR 100", 0x0010, 0x0010, "PN", muellerLatin1, mueller, 1, "PatientsName"},
      {"code extensions with an escape sequence", "\\ISO 2022 IR 100", 0x0010, 0x0010, "PN",
       "M\x1b-A\xdcLLER^J\x1b-A\xd6RG ", mueller, 1, "PatientsName"},
      {"Latin-1 ID, several values", "ISO_IR 100", 0x0010, 0x1000, "LO", "\xc4\\B\xdc", "[\xc3\x84\\B\xc3\x9c]", 2,
       "RETIRED_OtherPatientIDs"},
      {"Latin-1 text with a line break: converted, then escaped", "ISO_IR 100", 0x0010, 0x4000, "LT", "\xdc\r\nX",
       "[\xc3\x9c\\015\\012X]", 1, "PatientComments"},
      {"a stray ESC in Latin-1 is escaped", "ISO_IR 100", 0x0010, 0x0010, "PN", "A\x1b\xdc ", "[A\\033\xc3\x9c]", 1,
       "PatientsName"},
      {"Chinese", "GB18030", 0x0010, 0x0010, "PN", "\xd6\xd0^X", "[\xe4\xb8\xad^X]", 1, "PatientsName"},
      {"no set declared: ASCII only", nullptr, 0x0010, 0x0010, "PN", muellerLatin1, "[M\\334LLER^J\\326RG]", 1,
       "PatientsName"},
      {"empty set: ASCII only", "", 0x0010, 0x0010, "PN", muellerLatin1, "[M\\334LLER^J\\326RG]", 1, "PatientsName"},
      {"no UTF-8 under ISO_IR 192", "ISO_IR 192", 0x0010, 0x0010, "PN", "A\xff\xfe ", "[A\\377\\376]", 1,
       "PatientsName"},
      {"a set the toolkit does not know", "ISO_IR 999", 0x0010, 0x0010, "PN", muellerLatin1, "[M\\334LLER^J\\326RG]", 1,
       "PatientsName"},
      {"a kind the set does not govern", "ISO_IR 100", 0x0010, 0x0040, "CS", "\xdc ", "[\\334]", 1, "PatientsSex"},
      {"ASCII stays as it is", "ISO_IR 100", 0x0010, 0x0010, "PN", "DOE^JOHN", "[DOE^JOHN]", 1, "PatientsName"},
      // The Japanese and Korean sets with code extensions. Kanji and kana in G0 (a kana's bytes
      // may be "^" or "=": they are delimiters only in a one-byte set), the name's groups each
      // starting in the first set again.
      {"Japanese in JIS X 0208", "\\ISO 2022 IR 87", 0x0010, 0x0010, "PN", yamadaJis,
       "[Yamada^Tarou=" + yamadaUtf8 + "]", 1, "PatientsName"},
      {"half-width katakana first, then JIS X 0208 after JIS X 0201 romaji", "ISO 2022 IR 13\\ISO 2022 IR 87", 0x0010,
       0x0010, "PN",
       "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
       "[\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=" + yamadaUtf8 + "]", 1,
       "PatientsName"},
      {"JIS X 0212 beside JIS X 0208", "\\ISO 2022 IR 87\\ISO 2022 IR 159", 0x0010, 0x0010, "PN",
       "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$(D0!\x1b$BO:\x1b(B",
       "[Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe4\xb8\x82\xe9\x83\x8e]", 1, "PatientsName"},
      {"Korean in G1", "\\ISO 2022 IR 149", 0x0010, 0x0010, "PN", hongKsx, "[Hong^Gildong=" + hongUtf8 + "]", 1,
       "PatientsName"},
      {"a Japanese description of two values", "\\ISO 2022 IR 87", 0x0008, 0x103e, "LO",
       "\x1b$B6;It\x1b(B\\\x1b$BF,It\x1b(B", "[\xe8\x83\xb8\xe9\x83\xa8\\\xe9\xa0\xad\xe9\x83\xa8]", 2,
       "SeriesDescription"},
      {"the first set again after CR LF", "\\ISO 2022 IR 87", 0x0010, 0x4000, "LT", "\x1b$B;3\r\nED",
       "[\xe5\xb1\xb1\\015\\012ED]", 1, "PatientComments"},
      // A text's lines may end in LF alone (or be split by FF or TAB): each starts in the first set.
      {"the first set again after LF", "\\ISO 2022 IR 87", 0x0010, 0x4000, "LT", "\x1b$B;3\nED",
       "[\xe5\xb1\xb1\\012ED]", 1, "PatientComments"},
      {"the first set again after FF", "\\ISO 2022 IR 87", 0x0010, 0x4000, "LT", "\x1b$B;3\fED",
       "[\xe5\xb1\xb1\\014ED]", 1, "PatientComments"},
      {"the first set again after TAB", "\\ISO 2022 IR 87", 0x0010, 0x4000, "LT", "\x1b$B;3\tED",
       "[\xe5\xb1\xb1\\011ED]", 1, "PatientComments"},
      {"the Japanese sets with a Latin one", "\\ISO 2022 IR 87\\ISO 2022 IR 100", 0x0010, 0x0010, "PN",
       "\x1b-A\xdc^\x1b$B;3\x1b(B", "[\xc3\x9c^\xe5\xb1\xb1]", 1, "PatientsName"},
      // What cannot be read is printed with every control byte escaped, ESC included.
      {"a kanji cut in half", "\\ISO 2022 IR 87", 0x0010, 0x0010, "PN", "\x1b$B;3E", "[\\033$B;3E]", 1, "PatientsName"},
      {"the set of an escape sequence is not declared", "\\ISO 2022 IR 87", 0x0010, 0x0010, "PN", "A\x1b$)C\xc8\xab",
       "[A\\033$)C\\310\\253]", 1, "PatientsName"},
      {"G1 is the first set's again after a delimiter", "\\ISO 2022 IR 13\\ISO 2022 IR 87", 0x0010, 0x0010, "PN",
       "\x1b)I\xd4^\xd4", "[\\033)I\\324^\\324]", 1, "PatientsName"},
      {"no set declared", nullptr, 0x0010, 0x0010, "PN", yamadaJis,
       "[Yamada^Tarou=\\033$B;3ED\\033(B^\\033$BB@O:\\033(B=\\033$B$d$^$@\\033(B^\\033$B$?$m$&\\033(B]", 1,
       "PatientsName"},
      {"a set nobody knows with code extensions", "\\ISO 2022 IR 87\\ISO 2022 IR 999", 0x0010, 0x0010, "PN",
       "\x1b$B;3ED\x1b(B", "[\\033$B;3ED\\033(B]", 1, "PatientsName"},
  };
  // (0008,0005) is written first because every tag under test comes after it, keeping the stream
  // in ascending tag order.
  for (const Case& c : cases) {
    DcmDataset ds;
    RawStream stream(true);
    if (c.characterSet) stream.Element(0x0008, 0x0005, "CS", c.characterSet);
    stream.Element(c.group, c.element, c.vr, c.value).ReadInto(ds);
    const std::string body = Body(DatasetDump(ds));
    char head[16];
    snprintf(head, sizeof head, "(%04x,%04x) %s", c.group, c.element, c.vr);
    // The character set line comes first in the body, so the test element is looked up by its head
    // and compared from there to the end: it must be the last line.
    const size_t at = body.find(head);
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << body;
    // An odd value gains one byte on reading: "A\x1b$)C\xc8\xab" has 7 bytes and shows 8, the CR
    // LF text under IR 87 has 9 and shows 10, while the four-byte Latin-1 values stay at 4.
    const size_t received = c.value.size() + c.value.size() % 2;  // padded to even on reading
    EXPECT_EQ(body.substr(at), Line(head, c.field, std::to_string(received), c.vm, c.name)) << c.what;
  }
}

// An item that declares its own set reads its values in it; one without reads them in the set
// around it.
TEST(DumpSequences, ItemsInheritOrDeclareTheirCharacterSet) {
  // The dataset declares ISO_IR 100; the first item declares ISO_IR 192 and sends UTF-8 bytes, the
  // second declares nothing and sends the Latin-1 byte. Both must print the same UTF-8 character,
  // and so must the top-level element after the sequence.
  DcmDataset ds;
  RawStream(true)
      .Element(0x0008, 0x0005, "CS", "ISO_IR 100")
      .Sequence(0x0008, 0x1120, DCM_UndefinedLength)
      .Item(DCM_UndefinedLength)
      .Element(0x0008, 0x0005, "CS", "ISO_IR 192")
      .Element(0x0010, 0x0010, "PN", "\xc3\x9c")
      .ItemEnd()
      .Item(DCM_UndefinedLength)
      .Element(0x0010, 0x0010, "PN", "\xdc ")
      .ItemEnd()
      .SequenceEnd()
      .Element(0x0010, 0x0010, "PN", "\xdc ")
      .ReadInto(ds);
  const std::string body = Body(DatasetDump(ds));
  // One search string runs from the end of the first item through the start of the second, so each
  // expected line is tied to its own item and level.
  EXPECT_NE(body.find(Line("(0010,0010) PN", "[\xc3\x9c]", "2", 1, "PatientsName", 3) +
                      Line("(fffe,e00d) na", "(ItemDelimitationItem)", "0", 0, "ItemDelimitationItem", 2) +
                      Line("(fffe,e000) na", "(Item with undefined length #=1)", "u/l", 1, "Item", 2) +
                      Line("(0010,0010) PN", "[\xc3\x9c]", "2", 1, "PatientsName", 3)),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(Line("(0010,0010) PN", "[\xc3\x9c]", "2", 1, "PatientsName")), std::string::npos) << body;
}

// The dictionary is named once, where it is loaded: the toolkit's own print of a tag shows the
// same names as our dump, whatever asks first.
TEST(DumpLines, TheLoadedDictionaryCarriesTheDumpsNames) {
  // The global test environment loads the dictionary before any test runs, so the toolkit's own
  // tag lookups already see these names.
  EXPECT_STREQ(DcmTag(DCM_PatientName).getTagName(), "PatientsName");
  EXPECT_STREQ(DcmTag(DCM_PatientBirthDate).getTagName(), "PatientsBirthDate");
  EXPECT_STREQ(DcmTag(DCM_PatientSex).getTagName(), "PatientsSex");
  // The representation comes from the same loaded entry as the name.
  EXPECT_EQ(DcmTag(DCM_PatientName).getEVR(), EVR_PN);
  EXPECT_EQ(DictionaryName(DcmTag(DCM_PatientBirthDate)), "PatientsBirthDate");
}

TEST(DumpLines, TagMissingFromDictionary) {
  // A private element without its creator: the dictionary cannot name it, and read implicitly
  // its representation is open.
  DcmDataset ds;
  // Implicit form with no (0009,0010) creator: the dictionary has no entry for the tag, so the
  // "UN" given here is never written and the reader is left without a known representation.
  RawStream(false).Element(0x0009, 0x1001, "UN", "ab").ReadInto(ds);
  const std::string body = Body(DatasetDump(ds));
  // Only the tag and the name are checked; what the representation column shows is left open.
  EXPECT_EQ(body.substr(0, 12), "(0009,1001) ");
  EXPECT_NE(body.find(" #   2, 1 Unknown Tag & Data\n"), std::string::npos) << body;
}

TEST(DumpLines, HeaderNamesTheArrivalSyntax) {
  DcmDataset implicitDs, explicitDs;
  RawStream(false).Element(0x0010, 0x0020, "LO", "ID1 ").ReadInto(implicitDs);
  RawStream(true).Element(0x0010, 0x0020, "LO", "ID1 ").ReadInto(explicitDs);
  // The implicit case is compared whole: header plus one line, the pad blank dropped and the
  // length 4 kept.
  EXPECT_EQ(DatasetDump(implicitDs), "\n# Dicom-Data-Set\n# Used TransferSyntax: LittleEndianImplicit\n" +
                                         Line("(0010,0020) LO", "[ID1]", "4", 1, "PatientID"));
  // 62 characters cover exactly the two header lines with the explicit syntax name; the element
  // line after them is not compared here.
  EXPECT_EQ(DatasetDump(explicitDs).substr(0, 62), "\n# Dicom-Data-Set\n# Used TransferSyntax: LittleEndianExplicit\n");

  // Built in memory (a query of keys alone): no syntax recorded.
  DcmDataset memory;
  // The value has 5 characters, and the line shows a length of 6, the value being padded to even.
  memory.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  EXPECT_EQ(DatasetDump(memory), "\n# Dicom-Data-Set\n# Used TransferSyntax: UnknownTransferSyntax\n" +
                                     Line("(0008,0052) CS", "[STUDY]", "6", 1, "QueryRetrieveLevel"));

  // The plain syntaxes are named without blanks, while these compressed ones keep their blanks.
  EXPECT_EQ(TransferSyntaxName(EXS_BigEndianExplicit), "BigEndianExplicit");
  EXPECT_EQ(TransferSyntaxName(EXS_JPEGProcess1), "JPEG Baseline");
  EXPECT_EQ(TransferSyntaxName(EXS_RLELossless), "RLE Lossless");

  DcmDataset empty;
  // An empty dataset gives the header alone, with no element lines and the unknown syntax.
  EXPECT_EQ(DatasetDump(empty), "\n# Dicom-Data-Set\n# Used TransferSyntax: UnknownTransferSyntax\n");
}

TEST(DumpSequences, UndefinedLengthsNestedTwoLevels) {
  // Two sequences of undefined length, one inside the other, plus an empty item: the dump must
  // show every delimiter, the item counts (#=2, #=1, #=0) and one more indentation level at each
  // depth.
  DcmDataset ds;
  RawStream(true)
      .Element(0x0008, 0x0052, "CS", "IMAGE ")
      .Sequence(0x0008, 0x1115, DCM_UndefinedLength)
      .Item(DCM_UndefinedLength)
      .Sequence(0x0008, 0x1140, DCM_UndefinedLength)
      .Item(DCM_UndefinedLength)
      .Element(0x0008, 0x1155, "UI", "1.2.4.5 ")
      .ItemEnd()
      .SequenceEnd()
      .Element(0x0020, 0x000e, "UI", std::string("1.2.3\0", 6))
      .ItemEnd()
      .Item(DCM_UndefinedLength)
      .ItemEnd()
      .SequenceEnd()
      .Element(0x0010, 0x0020, "LO", "P1")
      .ReadInto(ds);

  // Levels: the outer sequence at 1, its items at 2, the inner sequence at 3, its item at 4 and
  // that item's element at 5.
  const std::string expected =
      Line("(0008,0052) CS", "[IMAGE]", "6", 1, "QueryRetrieveLevel") +
      Line("(0008,1115) SQ", "(Sequence with undefined length #=2)", "u/l", 1, "ReferencedSeriesSequence") +
      Line("(fffe,e000) na", "(Item with undefined length #=2)", "u/l", 1, "Item", 2) +
      Line("(0008,1140) SQ", "(Sequence with undefined length #=1)", "u/l", 1, "ReferencedImageSequence", 3) +
      Line("(fffe,e000) na", "(Item with undefined length #=1)", "u/l", 1, "Item", 4) +
      Line("(0008,1155) UI", "[1.2.4.5]", "8", 1, "ReferencedSOPInstanceUID", 5) +
      Line("(fffe,e00d) na", "(ItemDelimitationItem)", "0", 0, "ItemDelimitationItem", 4) +
      Line("(fffe,e0dd) na", "(SequenceDelimitationItem)", "0", 0, "SequenceDelimitationItem", 3) +
      Line("(0020,000e) UI", "[1.2.3]", "6", 1, "SeriesInstanceUID", 3) +
      Line("(fffe,e00d) na", "(ItemDelimitationItem)", "0", 0, "ItemDelimitationItem", 2) +
      Line("(fffe,e000) na", "(Item with undefined length #=0)", "u/l", 1, "Item", 2) +
      Line("(fffe,e00d) na", "(ItemDelimitationItem)", "0", 0, "ItemDelimitationItem", 2) +
      Line("(fffe,e0dd) na", "(SequenceDelimitationItem)", "0", 0, "SequenceDelimitationItem") +
      Line("(0010,0020) LO", "[P1]", "2", 1, "PatientID");
  EXPECT_EQ(Body(DatasetDump(ds)), expected);
}

TEST(DumpSequences, ExplicitLengths) {
  // Item: tag+length (8) + element 8 + 6 = 22 bytes of content 14; sequence 8 + 14 = 22.
  DcmDataset ds;
  // No ItemEnd or SequenceEnd is written: the explicit lengths end both by byte count, yet the
  // dump still shows the two delimiters, marked for re-encoding.
  RawStream(true)
      .Sequence(0x0008, 0x1115, 22)
      .Item(14)
      .Element(0x0020, 0x000e, "UI", std::string("1.2.3\0", 6))
      .ReadInto(ds);
  const std::string expected =
      Line("(0008,1115) SQ", "(Sequence with explicit length #=1)", "22", 1, "ReferencedSeriesSequence") +
      Line("(fffe,e000) na", "(Item with explicit length #=1)", "14", 1, "Item", 2) +
      Line("(0020,000e) UI", "[1.2.3]", "6", 1, "SeriesInstanceUID", 3) +
      Line("(fffe,e00d) na", "(ItemDelimitationItem for re-encoding)", "0", 0, "ItemDelimitationItem", 2) +
      "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.) #   0, 0 SequenceDelimitationItem\n";
  EXPECT_EQ(Body(DatasetDump(ds)), expected);
}

// Where the toolkit's print and our dump must agree (everything but the header's syntax names,
// three dictionary names and float precision), the toolkit is an independent oracle.
TEST(DumpOracle, AgreesWithToolkitPrintOnSharedKinds) {
  // Both forms, so in the implicit pass every representation comes from the dictionary rather than
  // from the stream.
  for (bool explicitVR : {true, false}) {
    DcmDataset ds;
    RawStream(explicitVR)
        .Element(0x0008, 0x0005, "CS", "ISO_IR 100")
        .Element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2\0", 26))
        .Element(0x0008, 0x0020, "DA", "20240101")
        .Element(0x0008, 0x0030, "TM", "")
        .Element(0x0008, 0x0052, "CS", "SERIES")
        .Element(0x0008, 0x0061, "CS", "CT\\MR ")
        .Element(0x0008, 0x103e, "LO", std::string(45, 'x') + " ")
        .Sequence(0x0008, 0x1115, DCM_UndefinedLength)
        .Item(DCM_UndefinedLength)
        .Element(0x0008, 0x1150, "UI", std::string("1.2.840.10008.5.1.4.1.1.4\0", 26))
        .Element(0x0018, 0x1310, "US", Le16({1, 2, 3, 4}))
        .ItemEnd()
        .SequenceEnd()
        .Element(0x0018, 0x9219, "SS", Le16({0x8000, 7}))
        .Element(0x0020, 0x000d, "UI", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20")
        .Element(0x0020, 0x0011, "IS", "3 ")
        .Element(0x0020, 0x9165, "AT", Le16({0x0010, 0x0020}))
        .Element(0x0028, 0x1201, "OW", Le16({0x1234, 0x0001}))
        .Element(0x0029, 0x1001, "UN", "zz")
        .ReadInto(ds);

    // The toolkit prints the same dataset; its header names the syntax with blanks, and that one
    // name is swapped for ours before the comparison.
    std::ostringstream toolkit;
    ds.print(toolkit);
    std::string expected = toolkit.str();
    const std::string from = explicitVR ? "Little Endian Explicit" : "Little Endian Implicit";
    const std::string to = explicitVR ? "LittleEndianExplicit" : "LittleEndianImplicit";
    // Only the first occurrence is replaced, which is the header's syntax line.
    expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(DatasetDump(ds), expected) << (explicitVR ? "explicit" : "implicit");
  }
}

TEST(FindOutput, StatusTexts) {
  // 0xC000 and 0xCFFF both give UnableToProcess, so that text covers a range; codes outside the
  // known ones print in lowercase hex without leading zeros, as "0x122" shows.
  const std::vector<std::pair<Uint16, std::string>> cases = {
      {0x0000, "Success"},
      {0xFF00, "Pending"},
      {0xFF01, "Pending: WarningUnsupportedOptionalKeys"},
      {0xA700, "Refused: OutOfResources"},
      {0xA800, "Refused: SOPClassNotSupported"},
      {0xA900, "Failed: IdentifierDoesNotMatchSOPClass"},
      {0xFE00, "Cancel: MatchingTerminatedDueToCancelRequest"},
      {0xC000, "Failed: UnableToProcess"},
      {0xCFFF, "Failed: UnableToProcess"},
      {0x0122, "Unknown Status: 0x122"},
      {0xA701, "Unknown Status: 0xa701"},
      {0xB000, "Unknown Status: 0xb000"},
  };
  // std::hex makes a failure message show the status in hex, like the table.
  for (const auto& [status, text] : cases) EXPECT_EQ(FindStatusText(status), text) << std::hex << status;
}

TEST(FindOutput, ResponseBlock) {
  DcmDataset ds;
  RawStream(true).Element(0x0010, 0x0020, "LO", "ID1 ").ReadInto(ds);
  // A block is the RESPONSE line with its number and status text, the dump with its header, and a
  // closing line of eight dashes, each line ending in a bare LF.
  EXPECT_EQ(FindResponseBlock(3, 0xFF01, ds),
            "RESPONSE: 3 (Pending: WarningUnsupportedOptionalKeys)\n"
            "\n# Dicom-Data-Set\n# Used TransferSyntax: LittleEndianExplicit\n" +
                Line("(0010,0020) LO", "[ID1]", "4", 1, "PatientID") + "--------\n");
  DcmDataset empty;
  // An empty dataset still gets the header and the closing line, with no element lines between
  // them.
  EXPECT_EQ(FindResponseBlock(1, 0xFF00, empty),
            "RESPONSE: 1 (Pending)\n\n# Dicom-Data-Set\n# Used TransferSyntax: UnknownTransferSyntax\n--------\n");
}
