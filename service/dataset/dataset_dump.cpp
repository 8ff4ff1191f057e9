#include "dataset_dump.h"

#include <cstdio>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "character_set.h"
#include "dimse_responses.h"
#include "output.h"

namespace {

constexpr size_t kValueFieldWidth = 40;

// Values print in UTF-8 (the toolkit converts those the character set governs) with their control
// characters escaped (AppendEscaped); a value that could not be converted also has its bytes
// outside ASCII escaped, so the output stays valid UTF-8.

// What the values of one level of a data set are read with: the character set declared there or
// around it, and the converters of the whole dump.
struct TextContext {
  Utf8Converter* converter;
  std::string characterSet;

  // The context of an item: its own declaration when it has one, else the surrounding one.
  TextContext Inside(DcmItem& item) const {
    std::optional<std::string> declared = DeclaredCharacterSet(item);
    return declared ? TextContext{converter, *declared} : *this;
  }
};

// The line parts every element prints, written without the formatter: a dump of thousands of
// responses spends much of its time in it otherwise.
void AppendHex4(char* at, Uint16 value) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 3; i >= 0; --i, value = static_cast<Uint16>(value >> 4)) at[i] = kDigits[value & 0xf];
}

void AppendTag(std::string& out, Uint16 group, Uint16 element) {
  char buf[11] = {'(', 0, 0, 0, 0, ',', 0, 0, 0, 0, ')'};
  AppendHex4(buf + 1, group);
  AppendHex4(buf + 6, element);
  out.append(buf, sizeof buf);
}

// A number right-aligned in at least `width` characters, as "%*lu" prints it.
void AppendPadded(std::string& out, unsigned long value, size_t width) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  if (n < width) out.append(width - n, ' ');
  while (n) out += digits[--n];
}

// Characters (not bytes) of the UTF-8 text from `start` on.
size_t CharacterCount(const std::string& text, size_t start) {
  size_t n = 0;
  for (size_t i = start; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++n;
  return n;
}

// Tail of every element line: padding of the value field to 40 characters, " # ", the length
// (or "u/l"), the multiplicity and the name.
void AppendLineTail(std::string& out, size_t fieldStart, bool undefinedLength, Uint32 length, unsigned long vm,
                    const std::string& name) {
  const size_t width = CharacterCount(out, fieldStart);
  if (width < kValueFieldWidth) out.append(kValueFieldWidth - width, ' ');
  if (undefinedLength) {
    out += " # u/l,";
  } else {
    out += " # ";
    AppendPadded(out, length, 3);
    out += ',';
  }
  AppendPadded(out, vm, 2);
  out += ' ';
  out += name;
  out += '\n';
}

void AppendLineHead(std::string& out, int level, Uint16 group, Uint16 element, const char* vrName) {
  out.append(static_cast<size_t>(2 * (level - 1)), ' ');
  AppendTag(out, group, element);
  out += ' ';
  out += vrName;
  out += ' ';
}

bool IsTextVR(DcmEVR vr) {
  switch (vr) {
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DS:
    case EVR_DT:
    case EVR_IS:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_TM:
    case EVR_UT:
    case EVR_UC:
    case EVR_UR:
      return true;
    default:
      return false;
  }
}

template <typename T, typename Get>
void AppendNumbers(std::string& out, unsigned long count, const char* format, Get get) {
  char buf[64];
  for (unsigned long i = 0; i < count; ++i) {
    T v{};
    get(v, i);
    if (i) out += '\\';
    snprintf(buf, sizeof buf, format, v);
    out += buf;
  }
}

// Text and UID values: the value field and the multiplicity (1 + backslashes).
unsigned long AppendStringValue(std::string& out, DcmElement& el, const TextContext& text) {
  char* raw = nullptr;
  Uint32 rawLength = 0;
  el.getString(raw, rawLength);
  std::string value = raw ? std::string(raw, rawLength) : std::string();
  if (el.ident() == EVR_UI) {
    std::string uid;
    for (char c : value)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != '\0') uid += c;
    value = uid;
  } else {
    // Trailing blanks are padding; so are trailing NULs, which some peers pad with (and which
    // the toolkit adds to an odd-length value).
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  }
  // The length column keeps the bytes as received; the field shows the characters.
  bool converted = false;
  if (IsGovernedByCharacterSet(el.ident())) {
    std::string utf8;
    converted = text.converter->Convert(text.characterSet, el.ident(), value, utf8);
    if (converted) value = utf8;
  }
  unsigned long vm = 1;
  for (char c : value)
    if (c == '\\') ++vm;
  const char* uidName = el.ident() == EVR_UI ? dcmFindNameOfUID(value.c_str(), nullptr) : nullptr;
  if (uidName) {
    out += '=';
    out += uidName;
  } else {
    out += '[';
    if (converted)
      AppendEscaped(out, value.data(), value.size());
    else
      AppendEscapedAscii(out, value.data(), value.size());
    out += ']';
  }
  return vm;
}

// The numbers of a numeric value, each read by Get and printed by format; returns their count.
template <typename T, OFCondition (DcmElement::*Get)(T&, const unsigned long)>
unsigned long AppendNumberField(std::string& out, DcmElement& el, Uint32 length, const char* format) {
  const unsigned long n = length / sizeof(T);
  AppendNumbers<T>(out, n, format, [&](T& v, unsigned long i) { (el.*Get)(v, i); });
  return n;
}

unsigned long AppendTagField(std::string& out, DcmElement& el, Uint32 length, const char*) {
  const unsigned long n = length / 4;
  for (unsigned long i = 0; i < n; ++i) {
    DcmTagKey key;
    static_cast<DcmAttributeTag&>(el).getTagVal(key, i);
    if (i) out += '\\';
    AppendTag(out, key.getGroup(), key.getElement());
  }
  return n;
}

// The value field of each representation made of numbers (or tags). The other-numbers
// representations (OF, OD, OL, OV) are one value however many numbers they hold.
struct NumberFormat {
  DcmEVR vr;
  unsigned long (*append)(std::string& out, DcmElement& el, Uint32 length, const char* format);
  const char* format;
  bool oneValue;
};

const NumberFormat kNumberFormats[] = {
    {EVR_US, AppendNumberField<Uint16, &DcmElement::getUint16>, "%hu", false},
    {EVR_xs, AppendNumberField<Uint16, &DcmElement::getUint16>, "%hu", false},
    {EVR_SS, AppendNumberField<Sint16, &DcmElement::getSint16>, "%hd", false},
    {EVR_UL, AppendNumberField<Uint32, &DcmElement::getUint32>, "%u", false},
    {EVR_up, AppendNumberField<Uint32, &DcmElement::getUint32>, "%u", false},
    {EVR_SL, AppendNumberField<Sint32, &DcmElement::getSint32>, "%d", false},
    {EVR_FL, AppendNumberField<Float32, &DcmElement::getFloat32>, "%g", false},
    {EVR_OF, AppendNumberField<Float32, &DcmElement::getFloat32>, "%g", true},
    {EVR_FD, AppendNumberField<Float64, &DcmElement::getFloat64>, "%g", false},
    {EVR_OD, AppendNumberField<Float64, &DcmElement::getFloat64>, "%g", true},
    {EVR_OL, AppendNumberField<Uint32, &DcmElement::getUint32>, "%u", true},
    {EVR_SV, AppendNumberField<Sint64, &DcmElement::getSint64>, "%lld", false},
    {EVR_UV, AppendNumberField<Uint64, &DcmElement::getUint64>, "%llu", false},
    {EVR_OV, AppendNumberField<Uint64, &DcmElement::getUint64>, "%llu", true},
    {EVR_AT, AppendTagField, nullptr, false},
};

// Byte data (OB, UN, unknown), or words, in hexadecimal: one value.
unsigned long AppendBinaryField(std::string& out, DcmElement& el, Uint32 length, bool wordData) {
  char buf[8];
  if (wordData) {
    Uint16* words = nullptr;
    el.getUint16Array(words);
    const unsigned long n = length / 2;
    for (unsigned long i = 0; words && i < n; ++i) {
      if (i) out += '\\';
      snprintf(buf, sizeof buf, "%04x", words[i]);
      out += buf;
    }
  } else {
    Uint8* bytes = nullptr;
    el.getUint8Array(bytes);
    for (unsigned long i = 0; bytes && i < length; ++i) {
      if (i) out += '\\';
      snprintf(buf, sizeof buf, "%02x", bytes[i]);
      out += buf;
    }
  }
  return 1;
}

// Value field of a leaf element; returns its multiplicity.
unsigned long AppendLeafValue(std::string& out, DcmElement& el, const TextContext& text) {
  const DcmEVR kind = el.ident();
  const Uint32 length = el.getLengthField();
  const bool wordData = kind == EVR_OW || kind == EVR_lt ||
                        ((kind == EVR_ox || kind == EVR_px || kind == EVR_PixelData || kind == EVR_OverlayData) &&
                         el.getTag().getEVR() == EVR_OW);

  unsigned long emptyVM = 0;
  switch (kind) {
    case EVR_OB:
    case EVR_OW:
    case EVR_UN:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_OV:
    case EVR_ox:
    case EVR_px:
    case EVR_lt:
    case EVR_PixelData:
    case EVR_OverlayData:
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B:
      emptyVM = 1;
      break;
    default:
      break;
  }
  if (!el.valueLoaded()) {
    out += "(not loaded)";
    return el.getVM();
  }
  if (length == 0) {
    out += "(no value available)";
    return emptyVM;
  }
  if (IsTextVR(kind) || kind == EVR_UI) return AppendStringValue(out, el, text);
  for (const NumberFormat& number : kNumberFormats) {
    if (number.vr != kind) continue;
    const unsigned long n = number.append(out, el, length, number.format);
    return number.oneValue ? 1 : n;
  }
  return AppendBinaryField(out, el, length, wordData);
}

void AppendObject(std::string& out, DcmObject& object, int level, const TextContext& text);
void AppendLines(std::string& out, DcmItem& item, int level, const TextContext& text);

void AppendSequence(std::string& out, DcmSequenceOfItems& seq, int level, const TextContext& text) {
  const bool undefined = seq.getLengthField() == DCM_UndefinedLength;
  const DcmTag& tag = seq.getTag();
  AppendLineHead(out, level, tag.getGTag(), tag.getETag(), DcmVR(seq.getVR()).getVRName());
  const size_t fieldStart = out.size();
  out += "(Sequence with ";
  out += undefined ? "undefined" : "explicit";
  out += " length #=" + std::to_string(seq.card()) + ")";
  AppendLineTail(out, fieldStart, undefined, seq.getLengthField(), 1, DictionaryName(tag));

  for (unsigned long i = 0; i < seq.card(); ++i) {
    DcmObject* child = seq.getItem(i);
    if (child) AppendObject(out, *child, level + 1, text);
  }

  AppendLineHead(out, level, 0xfffe, 0xe0dd, "na");
  const size_t endStart = out.size();
  out += undefined ? "(SequenceDelimitationItem)" : "(SequenceDelimitationItem for re-encod.)";
  AppendLineTail(out, endStart, false, 0, 0, "SequenceDelimitationItem");
}

void AppendItem(std::string& out, DcmItem& item, int level, const TextContext& text) {
  const bool undefined = item.getLengthField() == DCM_UndefinedLength;
  AppendLineHead(out, level, 0xfffe, 0xe000, "na");
  const size_t fieldStart = out.size();
  out += "(Item with ";
  out += undefined ? "undefined" : "explicit";
  out += " length #=" + std::to_string(item.card()) + ")";
  AppendLineTail(out, fieldStart, undefined, item.getLengthField(), 1, "Item");

  AppendLines(out, item, level + 1, text.Inside(item));

  AppendLineHead(out, level, 0xfffe, 0xe00d, "na");
  const size_t endStart = out.size();
  out += undefined ? "(ItemDelimitationItem)" : "(ItemDelimitationItem for re-encoding)";
  AppendLineTail(out, endStart, false, 0, 0, "ItemDelimitationItem");
}

void AppendObject(std::string& out, DcmObject& object, int level, const TextContext& text) {
  if (auto* seq = dynamic_cast<DcmSequenceOfItems*>(&object)) {
    AppendSequence(out, *seq, level, text);
    return;
  }
  if (auto* item = dynamic_cast<DcmItem*>(&object)) {
    AppendItem(out, *item, level, text);
    return;
  }
  if (auto* el = dynamic_cast<DcmElement*>(&object)) {
    // Pixel items of an encapsulated sequence print under the item tag with the toolkit's
    // "pi"; every other leaf under its own tag and representation.
    const DcmTag& tag = el->getTag();
    const bool pixelItem = el->ident() == EVR_pixelItem;
    AppendLineHead(out, level, tag.getGTag(), tag.getETag(), pixelItem ? "pi" : DcmVR(el->getVR()).getVRName());
    const size_t fieldStart = out.size();
    const unsigned long vm = AppendLeafValue(out, *el, text);
    const bool undefined = el->getLengthField() == DCM_UndefinedLength;
    AppendLineTail(out, fieldStart, undefined, el->getLengthField(), vm,
                   pixelItem ? std::string("Item") : DictionaryName(tag));
  }
}

void AppendLines(std::string& out, DcmItem& item, int level, const TextContext& text) {
  for (unsigned long i = 0; i < item.card(); ++i) {
    DcmElement* el = item.getElement(i);
    if (el) AppendObject(out, *el, level, text);
  }
}

}  // namespace

void AppendElementLines(std::string& out, DcmItem& item, int level) {
  Utf8Converter converter;
  AppendLines(out, item, level, TextContext{&converter, DeclaredCharacterSet(item).value_or("")});
}

std::string TransferSyntaxName(E_TransferSyntax xfer) {
  switch (xfer) {
    case EXS_LittleEndianImplicit:
      return "LittleEndianImplicit";
    case EXS_LittleEndianExplicit:
      return "LittleEndianExplicit";
    case EXS_BigEndianExplicit:
      return "BigEndianExplicit";
    case EXS_Unknown:
      return "UnknownTransferSyntax";
    default:
      break;
  }
  DcmXfer described(xfer);
  if (described.getXfer() == EXS_Unknown) return "UnknownTransferSyntax";
  return described.getXferName();
}

std::string DictionaryName(const DcmTag& tag) {
  const DcmDataDictionary& dict = dcmDataDict.rdlock();
  const DcmDictEntry* entry = dict.findEntry(tag, tag.getPrivateCreator());
  std::string name = entry && entry->getTagName() ? entry->getTagName() : "Unknown Tag & Data";
  dcmDataDict.rdunlock();
  return name;
}

std::string DatasetDump(DcmItem& item, E_TransferSyntax xfer) {
  std::string out = "\n# Dicom-Data-Set\n# Used TransferSyntax: ";
  out += TransferSyntaxName(xfer);
  out += '\n';
  AppendElementLines(out, item, 1);
  return out;
}

std::string DatasetDump(DcmDataset& dataset) { return DatasetDump(dataset, dataset.getOriginalXfer()); }

std::string FindResponseBlock(int responseNumber, Uint16 status, DcmDataset& identifiers) {
  std::string out = "RESPONSE: " + std::to_string(responseNumber) + " (" + FindStatusText(status) + ")\n";
  out += DatasetDump(identifiers);
  out += kFindResponseSeparator;
  out += '\n';
  return out;
}
