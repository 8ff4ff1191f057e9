#include "character_set.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "dcmtk/dcmdata/dcspchrs.h"
#include "quiet_logger.h"

namespace {

// The characters at which a value's character set falls back to the initial one (besides CR, LF,
// FF and HT): the value separator, and for names their component and group separators.
const char* Delimiters(DcmEVR vr) {
  switch (vr) {
    case EVR_PN:
      return "\\^=";
    case EVR_LO:
    case EVR_SH:
    case EVR_UC:
      return "\\";
    default:
      return "";
  }
}

bool NeedsConversion(const std::string& value) {
  for (unsigned char c : value)
    if (c >= 0x80 || c == 0x1b) return true;
  return false;
}

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// ---- Code extensions the toolkit cannot read here ----
//
// The toolkit's converter selects a set only by a name the C library's iconv knows, and this
// library has no name for JIS X 0208, JIS X 0212 or the JIS X 0201 halves on their own: a value under
// "\ISO 2022 IR 87", "ISO 2022 IR 13\ISO 2022 IR 87" or with IR 159 cannot be converted by it. The
// library does have those tables inside EUC-JP (and KS X 1001 in EUC-KR, GB 2312 in EUC-CN), so we
// follow the code extension rules ourselves and hand each character to the EUC form of its set:
// escape sequences designate a set to G0 (bytes 0x21..0x7e) or G1 (bytes 0xa0..0xff); a value,
// every delimiter and every CR, LF, FF and TAB start again with the sets the first value of (0008,0005)
// names (the default repertoire when it is empty). Only the sets the declaration names may be
// designated, and ASCII, to which every set returns.

enum class Code {
  Ascii,        // G0: the byte itself
  JisRoman,     // G0, JIS X 0201 romaji: read as ASCII, as everyone does (0x5c is the value delimiter)
  JisKatakana,  // G1, JIS X 0201 katakana: 0xa1..0xdf are U+FF61..U+FF9F
  Jis0208,      // G0, two bytes: EUC-JP with the high bits set
  Jis0212,      // G0, two bytes: EUC-JP with the high bits set after 0x8f
  DoubleG1,     // G1, two bytes 0xa1..0xfe: the EUC form as it stands (KS X 1001, GB 2312)
  Latin,        // G1, one byte 0xa0..0xff: the upper half of its ISO 8859 part
};

struct CodeElement {
  const char* term;    // the defined term of (0008,0005) that brings it
  const char* escape;  // what follows ESC to designate it
  Code code;
  const char* encoding;  // iconv's name of the form its bytes are handed over in
};

const CodeElement kAscii = {"ISO 2022 IR 6", "(B", Code::Ascii, nullptr};
const CodeElement kCodeElements[] = {
    kAscii,
    {"ISO 2022 IR 13", "(J", Code::JisRoman, nullptr},
    {"ISO 2022 IR 13", ")I", Code::JisKatakana, nullptr},
    {"ISO 2022 IR 87", "$B", Code::Jis0208, "EUC-JP"},
    {"ISO 2022 IR 159", "$(D", Code::Jis0212, "EUC-JP"},
    {"ISO 2022 IR 149", "$)C", Code::DoubleG1, "EUC-KR"},
    {"ISO 2022 IR 58", "$)A", Code::DoubleG1, "EUC-CN"},
    {"ISO 2022 IR 100", "-A", Code::Latin, "ISO-8859-1"},
    {"ISO 2022 IR 101", "-B", Code::Latin, "ISO-8859-2"},
    {"ISO 2022 IR 109", "-C", Code::Latin, "ISO-8859-3"},
    {"ISO 2022 IR 110", "-D", Code::Latin, "ISO-8859-4"},
    {"ISO 2022 IR 144", "-L", Code::Latin, "ISO-8859-5"},
    {"ISO 2022 IR 127", "-G", Code::Latin, "ISO-8859-6"},
    {"ISO 2022 IR 126", "-F", Code::Latin, "ISO-8859-7"},
    {"ISO 2022 IR 138", "-H", Code::Latin, "ISO-8859-8"},
    {"ISO 2022 IR 148", "-M", Code::Latin, "ISO-8859-9"},
    {"ISO 2022 IR 203", "-b", Code::Latin, "ISO-8859-15"},
    {"ISO 2022 IR 166", "-T", Code::Latin, "TIS-620"},
};

bool InG1(Code code) { return code == Code::JisKatakana || code == Code::DoubleG1 || code == Code::Latin; }
bool IsDoubleByte(Code code) { return code == Code::Jis0208 || code == Code::Jis0212 || code == Code::DoubleG1; }

void AppendUtf8(std::string& out, unsigned int cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// One iconv conversion into UTF-8, closed with its owner.
class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Appends the UTF-8 of all of `bytes`; false when they are no complete text of the set.
  bool Append(const std::string& bytes, std::string& out) {
    if (!ok()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
      char* to = buffer;
      size_t toLeft = sizeof buffer;
      const size_t done = iconv(cd_, &in, &inLeft, &to, &toLeft);
      out.append(buffer, static_cast<size_t>(to - buffer));
      if (done == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

class Iso2022Reader {
 public:
  // The reader of one (0008,0005) text; null when it names a set the reader does not know.
  static std::unique_ptr<Iso2022Reader> For(const std::string& characterSet) {
    std::vector<std::string> terms;
    for (size_t start = 0;;) {
      const size_t end = characterSet.find('\\', start);
      terms.push_back(Trimmed(characterSet.substr(start, end == std::string::npos ? end : end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::unique_ptr<Iso2022Reader> reader(new Iso2022Reader);
    for (size_t i = 0; i < terms.size(); ++i) {
      if (terms[i].empty() && i == 0) continue;  // the default repertoire first
      bool known = false;
      for (const CodeElement& element : kCodeElements) {
        if (terms[i] != element.term) continue;
        known = true;
        reader->allowed_.push_back(&element);
        if (i != 0) continue;
        // The first set is where every value starts. A two-byte G0 set cannot be that: the
        // delimiters would be halves of its characters; it is designated by its escape sequence.
        if (InG1(element.code))
          reader->initialG1_ = &element;
        else if (!IsDoubleByte(element.code))
          reader->initialG0_ = &element;
      }
      if (!known) return nullptr;
    }
    return reader;
  }

  bool Convert(DcmEVR vr, const std::string& value, std::string& utf8) {
    const std::string delimiters = Delimiters(vr);
    const CodeElement* g0 = initialG0_;
    const CodeElement* g1 = initialG1_;
    std::string out;
    const CodeElement* runSet = nullptr;  // the characters waiting for iconv, and their set
    std::string run;
    auto flush = [&]() {
      if (run.empty()) return true;
      const bool ok = IconvFor(runSet->encoding).Append(run, out);
      run.clear();
      return ok;
    };
    auto hold = [&](const CodeElement* set, std::string bytes) {
      if (runSet != set && !flush()) return false;
      runSet = set;
      run += bytes;
      return true;
    };

    const size_t n = value.size();
    for (size_t i = 0; i < n;) {
      const unsigned char c = static_cast<unsigned char>(value[i]);
      if (c == 0x1b) {
        const CodeElement* designated = Designation(value, i + 1);
        if (!designated) return false;
        (InG1(designated->code) ? g1 : g0) = designated;
        i += 1 + std::char_traits<char>::length(designated->escape);
        continue;
      }
      if (c < 0x21 || c == 0x7f) {  // space and controls are the same in every set
        if (!flush()) return false;
        out += static_cast<char>(c);
        if (c == '\r' || c == '\n' || c == '\f' || c == '\t') {
          g0 = initialG0_;
          g1 = initialG1_;
        }
        ++i;
        continue;
      }
      if (c < 0x80) {
        if (IsDoubleByte(g0->code)) {
          const unsigned char d = i + 1 < n ? static_cast<unsigned char>(value[i + 1]) : 0;
          if (d < 0x21 || d > 0x7e) return false;
          std::string euc;
          if (g0->code == Code::Jis0212) euc += '\x8f';
          euc += static_cast<char>(c | 0x80);
          euc += static_cast<char>(d | 0x80);
          if (!hold(g0, euc)) return false;
          i += 2;
          continue;
        }
        if (!flush()) return false;
        out += static_cast<char>(c);
        if (delimiters.find(static_cast<char>(c)) != std::string::npos) {
          g0 = initialG0_;
          g1 = initialG1_;
        }
        ++i;
        continue;
      }
      if (!g1) return false;
      switch (g1->code) {
        case Code::JisKatakana:
          if (c < 0xa1 || c > 0xdf) return false;
          if (!flush()) return false;
          AppendUtf8(out, 0xff61 + (c - 0xa1));
          ++i;
          break;
        case Code::Latin:
          if (c < 0xa0 || !hold(g1, std::string(1, static_cast<char>(c)))) return false;
          ++i;
          break;
        default: {  // two bytes
          const unsigned char d = i + 1 < n ? static_cast<unsigned char>(value[i + 1]) : 0;
          if (c < 0xa1 || c > 0xfe || d < 0xa1 || d > 0xfe) return false;
          if (!hold(g1, value.substr(i, 2))) return false;
          i += 2;
          break;
        }
      }
    }
    if (!flush()) return false;
    utf8 = out;
    return true;
  }

 private:
  Iso2022Reader() = default;

  // The set the escape sequence at `at` (after ESC) designates, of those the declaration allows.
  const CodeElement* Designation(const std::string& value, size_t at) const {
    if (value.compare(at, 2, kAscii.escape) == 0) return &kAscii;
    for (const CodeElement* element : allowed_) {
      const size_t length = std::char_traits<char>::length(element->escape);
      if (value.compare(at, length, element->escape) == 0) return element;
    }
    return nullptr;
  }

  Iconv& IconvFor(const char* encoding) {
    std::unique_ptr<Iconv>& found = iconvs_[encoding];
    if (!found) found = std::make_unique<Iconv>(encoding);
    return *found;
  }

  std::vector<const CodeElement*> allowed_;
  const CodeElement* initialG0_ = &kAscii;
  const CodeElement* initialG1_ = nullptr;
  std::map<std::string, std::unique_ptr<Iconv>> iconvs_;
};

}  // namespace

bool IsGovernedByCharacterSet(DcmEVR vr) {
  switch (vr) {
    case EVR_PN:
    case EVR_LO:
    case EVR_SH:
    case EVR_ST:
    case EVR_LT:
    case EVR_UC:
    case EVR_UT:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> DeclaredCharacterSet(DcmItem& item) {
  DcmElement* el = nullptr;
  if (item.findAndGetElement(DCM_SpecificCharacterSet, el, OFFalse).bad() || !el) return std::nullopt;
  OFString value;
  if (el->getLength() > 0) el->getOFStringArray(value, OFFalse);
  return std::string(value.c_str());
}

struct Utf8Converter::Reader {
  std::unique_ptr<DcmSpecificCharacterSet> toolkit;
  std::unique_ptr<Iso2022Reader> ours;
};

Utf8Converter::Utf8Converter() = default;
Utf8Converter::~Utf8Converter() = default;

Utf8Converter::Reader& Utf8Converter::ReaderFor(const std::string& characterSet) {
  std::unique_ptr<Reader>& reader = readers_[characterSet];
  if (reader) return *reader;
  reader = std::make_unique<Reader>();

  // One value "ISO 2022 IR nnn" is that set with code extensions and no second set; the toolkit
  // takes code extensions only from several values, and the set named twice means the same.
  std::string sets = Trimmed(characterSet);
  if (sets.find('\\') == std::string::npos && sets.compare(0, 9, "ISO 2022 ") == 0) sets += "\\" + sets;

  auto converter = std::make_unique<DcmSpecificCharacterSet>();
  {
    // The toolkit warns about each odd set; the value is then read by us or printed escaped.
    QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
    if (converter->selectCharacterSet(sets.c_str(), "ISO_IR 192").good())
      reader->toolkit = std::move(converter);
    else
      reader->ours = Iso2022Reader::For(characterSet);
  }
  return *reader;
}

bool Utf8Converter::Convert(const std::string& characterSet, DcmEVR vr, const std::string& value, std::string& utf8) {
  if (!NeedsConversion(value)) {
    utf8 = value;
    return true;
  }
  Reader& reader = ReaderFor(characterSet);
  if (reader.ours) return reader.ours->Convert(vr, value, utf8);
  if (!reader.toolkit) return false;
  OFString out;
  QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
  if (reader.toolkit->convertString(value.data(), value.size(), out, Delimiters(vr)).bad()) return false;
  utf8.assign(out.c_str(), out.length());
  return true;
}

namespace {

bool ConvertLevelToUtf8(DcmItem& item, const std::string& around, Utf8Converter& converter, DcmTagKey& failedTag) {
  const std::optional<std::string> declared = DeclaredCharacterSet(item);
  const std::string characterSet = declared.value_or(around);
  for (unsigned long i = 0; i < item.card(); ++i) {
    DcmElement* el = item.getElement(i);
    if (!el) continue;
    if (auto* seq = dynamic_cast<DcmSequenceOfItems*>(el)) {
      for (unsigned long k = 0; k < seq->card(); ++k)
        if (!ConvertLevelToUtf8(*seq->getItem(k), characterSet, converter, failedTag)) return false;
      continue;
    }
    if (!IsGovernedByCharacterSet(el->ident()) || el->getLength() == 0) continue;
    char* raw = nullptr;
    Uint32 length = 0;
    if (el->getString(raw, length).bad() || !raw) continue;
    const std::string value(raw, length);
    if (!NeedsConversion(value)) continue;
    std::string utf8;
    if (!converter.Convert(characterSet, el->ident(), value, utf8) ||
        el->putOFStringArray(OFString(utf8.data(), utf8.size())).bad()) {
      failedTag = el->getTag();
      return false;
    }
  }
  if (declared) item.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
  return true;
}

}  // namespace

bool ConvertItemToUtf8(DcmItem& item, DcmTagKey& failedTag) {
  Utf8Converter converter;
  return ConvertLevelToUtf8(item, "", converter, failedTag);
}

std::optional<std::string> ReadUtf8Text(DcmItem& dataset, const DcmTagKey& tag) {
  DcmElement* el = nullptr;
  if (dataset.findAndGetElement(tag, el, OFFalse).bad() || !el) return std::nullopt;
  OFString value;
  if (el->getLength() > 0 && el->getOFStringArray(value, OFFalse).bad()) return std::nullopt;
  const std::string raw(value.c_str(), value.length());
  if (!IsGovernedByCharacterSet(el->ident())) {
    if (NeedsConversion(raw)) return std::nullopt;
    return raw;
  }
  Utf8Converter converter;
  std::string utf8;
  if (!converter.Convert(DeclaredCharacterSet(dataset).value_or(""), el->ident(), raw, utf8)) return std::nullopt;
  return utf8;
}
