#include "service/character_set.h"

#include "dcmtk/dcmdata/dcspchrs.h"
#include "service/quiet_logger.h"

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

Utf8Converter::Utf8Converter() = default;
Utf8Converter::~Utf8Converter() = default;

DcmSpecificCharacterSet* Utf8Converter::ConverterFor(const std::string& characterSet) {
  auto found = converters_.find(characterSet);
  if (found != converters_.end()) return found->second.get();

  // One value "ISO 2022 IR nnn" is that set with code extensions and no second set; the toolkit
  // takes code extensions only from several values, and the set named twice means the same.
  std::string sets = Trimmed(characterSet);
  if (sets.find('\\') == std::string::npos && sets.compare(0, 9, "ISO 2022 ") == 0) sets += "\\" + sets;

  auto converter = std::make_unique<DcmSpecificCharacterSet>();
  {
    // The toolkit warns about each odd set; the value is then printed escaped instead.
    QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
    if (converter->selectCharacterSet(sets.c_str(), "ISO_IR 192").bad()) converter.reset();
  }
  DcmSpecificCharacterSet* result = converter.get();
  converters_.emplace(characterSet, std::move(converter));
  return result;
}

bool Utf8Converter::Convert(const std::string& characterSet, DcmEVR vr, const std::string& value, std::string& utf8) {
  if (!NeedsConversion(value)) {
    utf8 = value;
    return true;
  }
  DcmSpecificCharacterSet* converter = ConverterFor(characterSet);
  if (!converter) return false;
  OFString out;
  QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
  if (converter->convertString(value.data(), value.size(), out, Delimiters(vr)).bad()) return false;
  utf8.assign(out.c_str(), out.length());
  return true;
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
