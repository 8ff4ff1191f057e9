/*
 * Fills the store client's settings record from the classified command line through one
 * OptionReader, in a fixed reading order. The proposal syntax, --required and --combine are read
 * before the configuration file, whose conflict checks look at them. The transfer settings copy
 * client values only at the end, after every client option was read.
 */
#include "store_client_options.h"

#include "dcmtk/dcmnet/dcasccff.h"
#include "message_failure.h"
#include "options.h"
#include "service_run.h"

namespace {

void ReadProposalBlock(OptionReader& reader, StoreClientSettings& s) {
  // One option block: the member given last counts.
  const std::string given = reader.LastOf(
      {"--propose-uncompr", "--propose-little", "--propose-big", "--propose-implicit", "--propose-lossless",
       "--propose-jpeg8", "--propose-jpeg12", "--propose-j2k-lossless", "--propose-j2k-lossy", "--propose-rle"});
  // Maps the chosen long name to its syntax through ProposalOptions, so each name in the LastOf
  // list needs an entry there. With none given, nothing matches and the syntax keeps its value.
  for (const auto& option : ProposalOptions())
    if (given == option.longName) s.proposal.syntax = option.syntax;
}

// A file that cannot be read ends the reading and comes back as its message; a failed check as
// the reader's failure.
OFCondition ReadConfigFile(OptionReader& reader, ServiceRun& run, StoreClientSettings& s) {
  if (!reader.Given("--config-file")) return EC_Normal;
  // The option has two values, read in order: the file name, then the profile name. Once the
  // reader is spent, both come back empty.
  const std::string file = reader.Text();
  const std::string profile = reader.Text();
  // A profile brings its own contexts: nothing of the generated proposal may be asked for too.
  for (const auto& option : ProposalOptions())
    if (option.syntax != ProposalSyntax::Unset && s.proposal.syntax == option.syntax)
      reader.Conflict("--config-file", option.longName);
  // --propose-uncompr maps to Unset and so passes the loop above. Only an explicit syntax choice,
  // --required or --combine conflicts with a profile, and only the first failure is kept.
  if (s.proposal.requiredOnly) reader.Conflict("--config-file", "--required");
  if (s.proposal.combine) reader.Conflict("--config-file", "--combine");
  // Nothing is read from a file after a failed check.
  if (reader.Failure().bad()) return reader.Failure();

  OFCondition cond = DcmAssociationConfigurationFile::initialize(run.assocConfig, file.c_str());
  // The toolkit's condition text follows the fixed prefix, and s.useProfile stays false.
  if (cond.bad()) return MessageFailure(std::string("error reading config file: ") + cond.text());
  s.useProfile = true;
  s.profile = NormaliseProfileName(profile);
  return EC_Normal;
}

}  // namespace

OFCondition ReadStoreClientSettings(ServiceRun& run, StoreClientSettings& s) {
  OptionReader reader(run);
  ReadPeerParameters(reader, run, s.client);
  for (const char* name : {"--verbose", "--debug", "--aetitle", "--call"})
    ReadCommonClientOption(reader, run, s.client, name);
  ReadProposalBlock(reader, s);
  if (reader.Given("--required")) s.proposal.requiredOnly = true;
  if (reader.Given("--combine")) s.proposal.combine = true;
  OFCondition cond = ReadConfigFile(reader, run, s);
  if (cond.bad()) return cond;

  const std::string vr = reader.LastOf({"--enable-new-vr", "--disable-new-vr"});
  if (!vr.empty())
    run.toolkit.newVR = vr == "--enable-new-vr" ? ToolkitSwitches::NewVR::Enabled : ToolkitSwitches::NewVR::Disabled;

  for (const char* name : {"--timeout", "--acse-timeout", "--dimse-timeout", "--max-pdu", "--repeat", "--abort"})
    ReadCommonClientOption(reader, run, s.client, name);
  if (reader.Given("--uid-padding")) s.transfer.uidPadding = true;
  if (reader.Given("--invent-instance")) s.transfer.invent = true;
  if (reader.Given("--invent-series")) {
    // Unsigned(1) accepts 1 to UINT32_MAX. A 0 or bad value stores 0 and becomes the failure
    // returned below, even though invent is set.
    s.transfer.invention.imagesPerSeries = reader.Unsigned(1);
    s.transfer.invent = true;
  }
  if (reader.Given("--invent-study")) {
    s.transfer.invention.seriesPerStudy = reader.Unsigned(1);
    s.transfer.invent = true;
  }
  if (reader.Given("--invent-patient")) {
    s.transfer.invention.studiesPerPatient = reader.Unsigned(1);
    s.transfer.invent = true;
  }

  s.transfer.repeatCount = s.client.repeatCount;
  s.transfer.verbose = s.client.verbose;
  s.transfer.invention.verbose = s.client.verbose;
  s.transfer.blockMode = s.client.dimseBlockMode;
  s.transfer.dimseTimeout = s.client.dimseTimeout;
  return reader.Failure();
}
