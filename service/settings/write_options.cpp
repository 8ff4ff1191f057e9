/*
 * Reads the write option group into StorageOptions and the new-VR switch, and records each
 * conflict on the shared OptionReader. bitPreserving is decided first because the output syntax,
 * new-VR, group length, length and padding members are all tested against it. writeDataset is read
 * before padding for the same reason. A group with no member given leaves its field at its earlier
 * value, except bitPreserving and writeDataset, which are set on every call.
 */
#include "write_options.h"

#include <initializer_list>
#include <string>

#include "options.h"

namespace {

using P = TransferSyntaxPreference;

// The option of the preference when it is one of the conflicting ones; tested in this order.
const char* ConflictingPreference(TransferSyntaxPreference preference, std::initializer_list<P> conflicting) {
  // The first listed preference that matches gives the option name to report.
  for (P p : conflicting)
    if (p == preference) return PreferenceOptionName(p);
  return nullptr;
}

const char* OutputSyntaxConflict(const std::string& xfer, TransferSyntaxPreference preference,
                                 ImplicitOutputConflicts implicitConflicts) {
  // Only implicit output for the move client uses the narrower list. With J2kLossy, for example,
  // the move client accepts --write-xfer-implicit, while the store server reports a conflict with
  // --prefer-j2k-lossy.
  if (xfer == "--write-xfer-implicit" && implicitConflicts == ImplicitOutputConflicts::JpegAndRle)
    return ConflictingPreference(preference, {P::Lossless, P::Jpeg8, P::Jpeg12, P::Rle});
  return ConflictingPreference(preference, {P::Lossless, P::Jpeg8, P::Jpeg12, P::J2kLossy, P::J2kLossless, P::Rle});
}

}  // namespace

void ReadWriteOptions(OptionReader& reader, TransferSyntaxPreference preference,
                      ImplicitOutputConflicts implicitConflicts, StorageOptions& storage, ToolkitSwitches& toolkit) {
  storage.bitPreserving = reader.LastOf({"--normal", "--bit-preserving"}) == "--bit-preserving";
  storage.writeDataset = reader.LastOf({"--write-file", "--write-dataset"}) == "--write-dataset";

  const std::string xfer =
      reader.LastOf({"--write-xfer-same", "--write-xfer-little", "--write-xfer-big", "--write-xfer-implicit"});
  // --write-xfer-same, or no member given, leaves writeXfer unchanged and tests no conflict.
  if (xfer == "--write-xfer-little" || xfer == "--write-xfer-big" || xfer == "--write-xfer-implicit") {
    if (storage.bitPreserving) reader.Conflict(xfer.c_str(), "--bit-preserving");
    if (const char* prefOption = OutputSyntaxConflict(xfer, preference, implicitConflicts))
      reader.Conflict(xfer.c_str(), prefOption);
    // The output syntax is stored even after a conflict has been recorded.
    storage.writeXfer = xfer == "--write-xfer-little" ? OutputTransferSyntax::Little
                        : xfer == "--write-xfer-big"  ? OutputTransferSyntax::Big
                                                      : OutputTransferSyntax::Implicit;
  }

  const std::string newVR = reader.LastOf({"--enable-new-vr", "--disable-new-vr"});
  if (!newVR.empty()) {
    if (storage.bitPreserving) reader.Conflict(newVR.c_str(), "--bit-preserving");
    toolkit.newVR = newVR == "--enable-new-vr" ? ToolkitSwitches::NewVR::Enabled : ToolkitSwitches::NewVR::Disabled;
  }

  const std::string groupLength =
      reader.LastOf({"--group-length-recalc", "--group-length-create", "--group-length-remove"});
  if (!groupLength.empty()) {
    if (storage.bitPreserving) reader.Conflict(groupLength.c_str(), "--bit-preserving");
    // --group-length-recalc is the fallback branch of this choice.
    storage.groupLength = groupLength == "--group-length-create"   ? EGL_withGL
                          : groupLength == "--group-length-remove" ? EGL_withoutGL
                                                                   : EGL_recalcGL;
  }

  const std::string length = reader.LastOf({"--length-explicit", "--length-undefined"});
  if (!length.empty()) {
    if (storage.bitPreserving) reader.Conflict(length.c_str(), "--bit-preserving");
    storage.lengthEncoding = length == "--length-undefined" ? EET_UndefinedLength : EET_ExplicitLength;
  }

  if (reader.LastOf({"--padding-off", "--padding-create"}) == "--padding-create") {
    if (storage.writeDataset) reader.Conflict("--padding-create", "--write-dataset");
    if (storage.bitPreserving) reader.Conflict("--padding-create", "--bit-preserving");
    // --padding-create takes two values, read in order: the file padding first, then the item
    // padding.
    storage.filePad = reader.Unsigned(0);
    storage.itemPad = reader.Unsigned(0);
    storage.padding = EPD_withPadding;
  }
}
