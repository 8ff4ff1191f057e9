// The accepting side's choice of transfer syntaxes: which of the ten ordered lists it offers for
// every presentation context. Used by the store server and the move client's receiver alike;
// each mode keeps its own setting.
#pragma once

#include <string>
#include <vector>

class OptionReader;

enum class TransferSyntaxPreference {
  Uncompressed,  // --prefer-uncompr (default): explicit VR, machine byte order first
  Little,        // --prefer-little
  Big,           // --prefer-big
  Lossless,      // --prefer-lossless: JPEG process 14, selection value 1
  Jpeg8,         // --prefer-jpeg8
  Jpeg12,        // --prefer-jpeg12
  J2kLossless,   // --prefer-j2k-lossless
  J2kLossy,      // --prefer-j2k-lossy
  Rle,           // --prefer-rle
  ImplicitOnly,  // --implicit
};

// The transfer syntax UIDs offered, most preferred first (one to four entries).
std::vector<const char*> PreferenceList(TransferSyntaxPreference preference);

// The long option name that selects the preference.
const char* PreferenceOptionName(TransferSyntaxPreference preference);

// Reads the preference group as a block of alternatives: the member given last counts; the
// default when none is given.
TransferSyntaxPreference ReadTransferSyntaxPreference(OptionReader& options);
