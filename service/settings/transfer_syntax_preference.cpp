/*
 * Maps each TransferSyntaxPreference to its option name and its ordered list of transfer syntaxes
 * through the one table kRows. ReadTransferSyntaxPreference turns the option given last back into
 * a preference by matching the option names of that table. PreferenceList handles implicit only,
 * big, and uncompressed on a big-endian machine directly, and builds every other list from the
 * row's leading syntax followed by explicit little, explicit big and implicit little.
 */
#include "transfer_syntax_preference.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include "options.h"

namespace {

struct PreferenceRow {
  TransferSyntaxPreference preference;
  const char* option;
  const char* leading;  // the syntax put before the uncompressed ones, or nullptr
};

const PreferenceRow kRows[] = {
    {TransferSyntaxPreference::Uncompressed, "--prefer-uncompr", nullptr},
    {TransferSyntaxPreference::Little, "--prefer-little", nullptr},
    {TransferSyntaxPreference::Big, "--prefer-big", nullptr},
    {TransferSyntaxPreference::Lossless, "--prefer-lossless", UID_JPEGProcess14SV1TransferSyntax},
    {TransferSyntaxPreference::Jpeg8, "--prefer-jpeg8", UID_JPEGProcess1TransferSyntax},
    {TransferSyntaxPreference::Jpeg12, "--prefer-jpeg12", UID_JPEGProcess2_4TransferSyntax},
    {TransferSyntaxPreference::J2kLossless, "--prefer-j2k-lossless", UID_JPEG2000LosslessOnlyTransferSyntax},
    {TransferSyntaxPreference::J2kLossy, "--prefer-j2k-lossy", UID_JPEG2000TransferSyntax},
    {TransferSyntaxPreference::Rle, "--prefer-rle", UID_RLELosslessTransferSyntax},
    {TransferSyntaxPreference::ImplicitOnly, "--implicit", nullptr},
};

const PreferenceRow& RowOf(TransferSyntaxPreference preference) {
  for (const PreferenceRow& row : kRows)
    if (row.preference == preference) return row;
  // Each of the ten enumerators has a row, so this fallback to the uncompressed row is reached
  // only for a value outside the table.
  return kRows[0];
}

}  // namespace

std::vector<const char*> PreferenceList(TransferSyntaxPreference preference) {
  switch (preference) {
    case TransferSyntaxPreference::ImplicitOnly:
      return {UID_LittleEndianImplicitTransferSyntax};
    case TransferSyntaxPreference::Big:
      return {UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
              UID_LittleEndianImplicitTransferSyntax};
    case TransferSyntaxPreference::Uncompressed:
      // The machine's own byte order first.
      if (gLocalByteOrder == EBO_BigEndian)
        return {UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                UID_LittleEndianImplicitTransferSyntax};
      // On a little-endian machine Uncompressed falls through to the general list and gives the
      // same three entries as Little.
      break;
    default:
      break;
  }
  std::vector<const char*> list;
  // For example, Jpeg8 gives JPEG process 1, explicit little, explicit big and implicit little,
  // which is four entries, while Little has no leading syntax and gives three.
  if (const char* leading = RowOf(preference).leading) list.push_back(leading);
  list.push_back(UID_LittleEndianExplicitTransferSyntax);
  list.push_back(UID_BigEndianExplicitTransferSyntax);
  list.push_back(UID_LittleEndianImplicitTransferSyntax);
  return list;
}

const char* PreferenceOptionName(TransferSyntaxPreference preference) { return RowOf(preference).option; }

TransferSyntaxPreference ReadTransferSyntaxPreference(OptionReader& options) {
  const std::string chosen =
      options.LastOf({"--prefer-uncompr", "--prefer-little", "--prefer-big", "--prefer-lossless", "--prefer-jpeg8",
                      "--prefer-jpeg12", "--prefer-j2k-lossless", "--prefer-j2k-lossy", "--prefer-rle", "--implicit"});
  for (const PreferenceRow& row : kRows)
    if (chosen == row.option) return row.preference;
  // Reached when no member of the group is given, because LastOf then yields an empty string.
  return TransferSyntaxPreference::Uncompressed;
}
