// Retrieves: GetSeriesImages, GetImage.
#include "control/QuillonImpl1.h"

#include "control/QuillonMessages.h"
#include "control/RetrieveCommands.h"
#include "platform/win/files.h"

namespace {

// One retrieve: ensure the program, check the receive directory, run the move client in it and let it
// receive the moved objects there. Its output is not read. TRUE exactly when the run ended with exit
// code 0 (a refused command line counts as a failed run).
bool RunRetrieve(TQuillon& q, quillon::RetrieveLevel level, const std::vector<std::string>& values) {
  if (!q.EnsureServiceProgram()) {
    q.ShowTableMessage(TMessageRow::MoveSCULoadFailed);
    return false;
  }
  if (q.Move.receiveDir.empty() || !win::DirectoryExists(q.Move.receiveDir)) {
    q.ShowTableMessage(TMessageRow::MoveSCUStartFailed);
    return false;
  }
  // The child runs in the directory as this process resolves it now, whatever becomes of our own
  // current directory later; the setting itself keeps what the host gave.
  const std::string receiveDir = win::AbsolutePath(q.Move.receiveDir);

  quillon::MoveSettings settings = q.Move;
  settings.sortIntoSubdirectories =
      q.StoreSCP.sortIntoSubdirectories;  // moves name their files as the store server does
  const std::vector<std::string> args = quillon::BuildMoveArguments(level, values, settings);
  // A key, peer or title that the system would cut at a NUL would move other objects, from another
  // archive or to another destination (a receive directory with one names no directory).
  if (quillon::AnyHoldsNul(args)) {
    q.ShowTableMessage(TMessageRow::MoveSCUStartFailed);
    return false;
  }
  std::string output;  // the received-file lines and any messages: nothing the control uses
  return q.RunClient(args, receiveDir, output);
}

}  // namespace

HRESULT TQuillon::GetSeriesImages(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality, VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunRetrieve(*this, quillon::RetrieveLevel::Series,
                                {FromWide(StudyInstanceUID), FromWide(SeriesInstanceUID), FromWide(Modality)});
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TQuillon::GetImage(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR SOPInstanceUID, VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunRetrieve(*this, quillon::RetrieveLevel::Image,
                                {FromWide(StudyInstanceUID), FromWide(SeriesInstanceUID), FromWide(SOPInstanceUID)});
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
