/*
 * Fills FindSettings from the command line in a fixed order of reads. It reads the peer and port,
 * verbose and debug, the query keys, and the proposal and model blocks. Then come the AE titles,
 * the new-VR switch, the remaining shared options, and finally --cancel and --extract.
 */
#include "find_options.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "options.h"
#include "service_run.h"

OFCondition ReadFindSettings(OptionReader& reader, ServiceRun& run, FindSettings& settings) {
  ReadPeerParameters(reader, run, settings.client);
  for (const char* name : {"--verbose", "--debug"}) ReadCommonClientOption(reader, run, settings.client, name);

  // If key parsing fails, the function returns at once, so the options after this point are not
  // read.
  OFCondition keysRead = ParseQueryKeys(settings.keys, reader.AllValues("--key"));
  if (keysRead.bad()) return keysRead;

  const std::string proposal =
      reader.LastOf({"--propose-uncompr", "--propose-little", "--propose-big", "--propose-implicit"});
  // Of a block, the member given last wins; with none given LastOf returns an empty text, which
  // falls to the final branch, here Uncompressed.
  if (proposal == "--propose-little")
    settings.proposal = FindProposal::Little;
  else if (proposal == "--propose-big")
    settings.proposal = FindProposal::Big;
  else if (proposal == "--propose-implicit")
    settings.proposal = FindProposal::Implicit;
  else
    settings.proposal = FindProposal::Uncompressed;

  const std::string model = reader.LastOf({"--worklist", "--patient", "--study", "--psonly"});
  // With none of the four given, or --worklist given last, the model is modality worklist.
  if (model == "--patient")
    settings.model = UID_FINDPatientRootQueryRetrieveInformationModel;
  else if (model == "--study")
    settings.model = UID_FINDStudyRootQueryRetrieveInformationModel;
  else if (model == "--psonly")
    settings.model = UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel;
  else
    settings.model = UID_FINDModalityWorklistInformationModel;

  for (const char* name : {"--aetitle", "--call"}) ReadCommonClientOption(reader, run, settings.client, name);

  // Both of the toolkit's switches for the newer representations go together.
  const std::string newVR = reader.LastOf({"--enable-new-vr", "--disable-new-vr"});
  // Only --disable-new-vr given last disables; with neither option, or --enable-new-vr last, the
  // switch is Enabled.
  run.toolkit.newVR = newVR == "--disable-new-vr" ? ToolkitSwitches::NewVR::Disabled : ToolkitSwitches::NewVR::Enabled;

  for (const char* name : {"--timeout", "--acse-timeout", "--dimse-timeout", "--max-pdu", "--repeat", "--abort"})
    ReadCommonClientOption(reader, run, settings.client, name);
  // --cancel accepts 0 and up; without it cancelAfter keeps -1.
  if (reader.Given("--cancel")) settings.cancelAfter = reader.Signed(0);
  if (reader.Given("--extract")) settings.extract = true;
  // Returns the first failure recorded by any read above, or a good condition.
  return reader.Failure();
}
