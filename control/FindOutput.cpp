#include "control/FindOutput.h"

#include "control/AnsiText.h"

#include <cctype>
#include <string_view>

namespace quillon {

namespace {

constexpr std::string_view kHeader = "RESPONSE: ";
constexpr std::string_view kSeparator = "--------";

// The number of a pending response's header line, or 0 when the line is no such header.
long PendingHeaderNumber(std::string_view line) {
  if (line.substr(0, kHeader.size()) != kHeader) return 0;
  size_t i = kHeader.size();
  long n = 0;
  size_t digits = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 9) {
    n = n * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return 0;
  std::string_view status = line.substr(i);
  if (status == " (Pending)" || status == " (Pending: WarningUnsupportedOptionalKeys)") return n;
  return 0;
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The bytes a printed value stands for: the find client writes every control character (and every
// byte of a value it could not convert) as a backslash and three octal digits, and the first
// digit after a backslash of the value's own when they would read as such an escape; every other
// backslash is the value's (a separator of several values, or one inside a value).
std::string UnescapedValue(const std::string& printed) {
  std::string value;
  value.reserve(printed.size());
  for (size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] >= '0' && printed[i + 1] <= '3' &&
        IsOctalDigit(printed[i + 2]) && IsOctalDigit(printed[i + 3])) {
      value +=
          static_cast<char>(((printed[i + 1] - '0') << 6) | ((printed[i + 2] - '0') << 3) | (printed[i + 3] - '0'));
      i += 3;
    } else {
      value += printed[i];
    }
  }
  return value;
}

// The value of an element line that begins with `tag`, per the dump's layout:
// "(gggg,eeee) VR field<padding> # len,vm Name".
std::string ElementValue(std::string_view line, std::string_view tag) {
  std::string_view rest = line.substr(tag.size());
  if (rest.empty() || rest[0] != ' ') return "";
  rest.remove_prefix(1);
  const size_t vrEnd = rest.find(' ');
  if (vrEnd == std::string_view::npos) return "";
  rest.remove_prefix(vrEnd + 1);
  const size_t hash = rest.rfind(" # ");
  std::string_view field = hash == std::string_view::npos ? rest : rest.substr(0, hash);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.size() < 2 || field.front() != '[' || field.back() != ']') return "";
  // Trimmed as printed: the blanks around a value are the field's, what a peer sent (control
  // characters too) comes back whole.
  return UnescapedValue(TrimText(std::string(field.substr(1, field.size() - 2))));
}

}  // namespace

std::vector<std::vector<std::string>> ParseFindResponses(const std::string& output,
                                                         const std::vector<std::string>& tags) {
  std::vector<std::vector<std::string>> responses;
  std::vector<bool> seen;
  bool inResponse = false;  // between a response's header and its separator
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    std::string_view line(output.data() + pos, (end == std::string::npos ? output.size() : end) - pos);
    pos = end == std::string::npos ? output.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const long n = PendingHeaderNumber(line);
    if (n != 0 && n == static_cast<long>(responses.size()) + 1) {
      if (responses.size() == static_cast<size_t>(kResultListCapacity)) break;
      responses.emplace_back(tags.size());
      seen.assign(tags.size(), false);
      inResponse = true;
      continue;
    }
    if (line == kSeparator) inResponse = false;
    if (!inResponse || line.empty() || line[0] != '(') continue;
    for (size_t t = 0; t < tags.size(); ++t) {
      if (!seen[t] && line.substr(0, tags[t].size()) == tags[t]) {
        seen[t] = true;  // the first element line of the tag counts, with or without a value
        responses.back()[t] = ElementValue(line, tags[t]);
      }
    }
  }
  return responses;
}

namespace {

// One field of a result-list item and the tag whose value fills it; fields no row names stay empty.
template <class Item>
struct TagField {
  const char* tag;
  std::u16string Item::*field;
};

const TagField<PatientItem> kPatientFields[] = {
    {"(0008,0061)", &PatientItem::Modality},
    {"(0010,0010)", &PatientItem::PatientName},
    {"(0010,0020)", &PatientItem::PatientID},
    {"(0010,0040)", &PatientItem::PatientSex},
    {"(0008,0020)", &PatientItem::Date},
    {"(0008,0030)", &PatientItem::Time},
    {"(0020,000d)", &PatientItem::StudyInstanceUID},
};

const TagField<SeriesItem> kSeriesFields[] = {
    {"(0020,0011)", &SeriesItem::SeriesNumber},      {"(0008,0021)", &SeriesItem::SeriesDate},
    {"(0008,0031)", &SeriesItem::SeriesTime},        {"(0008,0060)", &SeriesItem::Modality},
    {"(0008,103e)", &SeriesItem::SeriesDescription}, {"(0020,000d)", &SeriesItem::StudyInstanceUID},
    {"(0020,000e)", &SeriesItem::SeriesInstanceUID},
};

const TagField<ImageItem> kImageFields[] = {
    {"(0020,0011)", &ImageItem::SeriesNumber},      {"(0020,0013)", &ImageItem::InstanceNumber},
    {"(0008,0060)", &ImageItem::Modality},          {"(0020,000d)", &ImageItem::StudyInstanceUID},
    {"(0020,000e)", &ImageItem::SeriesInstanceUID}, {"(0008,0018)", &ImageItem::SOPInstanceUID},
};

// Every response as one item, each field of the table filled from its tag's value.
template <class Item, size_t N>
std::vector<Item> ParseList(const std::string& output, const TagField<Item> (&fields)[N]) {
  std::vector<std::string> tags;
  for (const auto& f : fields) tags.push_back(f.tag);
  std::vector<Item> items;
  for (const auto& values : ParseFindResponses(output, tags)) {
    Item item;
    for (size_t i = 0; i < N; ++i) item.*fields[i].field = AnsiToWide(values[i]);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::vector<PatientItem> ParsePatientList(const std::string& output) { return ParseList(output, kPatientFields); }
std::vector<SeriesItem> ParseSeriesList(const std::string& output) { return ParseList(output, kSeriesFields); }
std::vector<ImageItem> ParseImageList(const std::string& output) { return ParseList(output, kImageFields); }

}  // namespace quillon
