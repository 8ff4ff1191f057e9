#include "query_keys.h"

#include <cstdio>

#include "character_set.h"
#include "dictionary_names.h"
#include "message_failure.h"
#include "output.h"

namespace {

std::string TagText(unsigned int group, unsigned int element) {
  char buf[40];
  snprintf(buf, sizeof buf, "(%04x,%04x)", group, element);
  return buf;
}

}  // namespace

QueryKeys::QueryKeys() = default;
QueryKeys::~QueryKeys() = default;

bool QueryKeys::Add(const std::string& keyText, std::string& error) {
  unsigned int group = 0;
  unsigned int element = 0;
  std::string value;
  const size_t equals = keyText.find('=');
  const bool hasValue = equals != std::string::npos;
  if (hasValue) value = keyText.substr(equals + 1);

  if (sscanf(keyText.c_str(), "%x,%x", &group, &element) != 2) {
    const std::string name = hasValue ? keyText.substr(0, equals) : keyText;
    DcmTagKey found;
    if (!FindPublicTagByName(name, found)) {
      error = "bad key format or dictionary name not found in dictionary: " + name;
      return false;
    }
    group = found.getGroup();
    element = found.getElement();
  }

  const DcmTag tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
  if (tag.error().bad()) {
    error = "unknown tag: " + TagText(group, element);
    return false;
  }
  DcmElement* made = nullptr;
  if (DcmItem::newDicomElement(made, tag).bad() || !made) {
    delete made;
    error = "cannot create element for tag: " + TagText(group, element);
    return false;
  }
  std::unique_ptr<DcmElement> el(made);
  if (!value.empty() && el->putString(value.c_str()).bad()) {
    error = "cannot put tag value: " + TagText(group, element) + "=\"" + value + "\"";
    return false;
  }
  if (!keys_) keys_ = std::make_unique<DcmDataset>();
  if (keys_->insert(el.get(), OFTrue).bad()) {
    error = "cannot insert tag: " + TagText(group, element);
    return false;
  }
  el.release();  // the dataset owns it now
  return true;
}

namespace {

bool HasNonAsciiValue(DcmItem& keys) {
  for (unsigned long i = 0; i < keys.card(); ++i) {
    DcmElement* el = keys.getElement(i);
    OFString value;
    if (!el || el->getLength() == 0 || el->getOFStringArray(value, OFFalse).bad()) continue;
    for (size_t k = 0; k < value.length(); ++k)
      if (static_cast<unsigned char>(value[k]) >= 0x80) return true;
  }
  return false;
}

// Keys are typed in the system's encoding, UTF-8; an archive matches characters outside ASCII only
// when the query says which set they are in. The query file's own values go over to that set too:
// a query is in one set, and bytes must never go out under a set they are not in, so a file
// whose values cannot be converted is not sent at all.
bool DeclareUtf8(DcmItem& query, std::string& error) {
  DcmTagKey failed;
  if (!ConvertItemToUtf8(query, failed)) {
    char tag[16];
    snprintf(tag, sizeof tag, "(%04x,%04x)", failed.getGroup(), failed.getElement());
    error = std::string("the value of ") + tag + " cannot be converted to UTF-8 from the character set \"" +
            EscapeControlCharacters(DeclaredCharacterSet(query).value_or("")) + "\" for the keys outside ASCII";
    return false;
  }
  query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
  return true;
}

}  // namespace

bool QueryKeys::ApplyTo(DcmItem& query, std::string& error) const {
  if (!keys_) return true;
  // A key for (0008,0005) with a value is the user's word on the set and is left alone; without a
  // value it only asks for the attribute back, which is no choice of set: the query still says
  // which set its values are in.
  DcmElement* setKey = nullptr;
  const bool setChosen =
      keys_->findAndGetElement(DCM_SpecificCharacterSet, setKey, OFFalse).good() && setKey && setKey->getLength() > 0;
  if (HasNonAsciiValue(*keys_) && !setChosen && !DeclareUtf8(query, error)) return false;
  for (unsigned long i = 0; i < keys_->card(); ++i) {
    DcmElement* key = keys_->getElement(i);
    if (!key) continue;
    if (key->getTag() == DCM_SpecificCharacterSet && !setChosen && query.tagExists(DCM_SpecificCharacterSet, OFFalse))
      continue;
    DcmElement* copy = OFstatic_cast(DcmElement*, key->clone());
    if (!copy) continue;
    if (query.insert(copy, OFTrue).bad()) delete copy;
  }
  return true;
}

OFCondition ParseQueryKey(QueryKeys& keys, const std::string& keyText) {
  std::string error;
  if (!keys.Add(keyText, error)) return ErrorReportFailure(error);
  return EC_Normal;
}

OFCondition ApplyQueryKeys(const QueryKeys& keys, DcmItem& query) {
  std::string error;
  if (keys.ApplyTo(query, error)) return EC_Normal;
  return makeOFCondition(OFM_dcmdata, EC_CODE_CannotConvertCharacterSet, OF_error, error.c_str());
}

OFCondition ParseQueryKeys(QueryKeys& keys, const std::vector<std::string>& keysInCommandLineOrder) {
  for (auto it = keysInCommandLineOrder.rbegin(); it != keysInCommandLineOrder.rend(); ++it) {
    OFCondition cond = ParseQueryKey(keys, *it);
    if (cond.bad()) return cond;
  }
  return EC_Normal;
}
