/*
 * Fills StoreServerSettings from the command line through one OptionReader that records every
 * failed check. The main routine reads the association, receiving and test options, then
 * --config-file, then the shared write options, the naming options and the event options, in that
 * order. Later readers test fields set by earlier ones: the profile check needs the preference and
 * --promiscuous, naming needs bitPreserving from the write options, and the events need
 * sortConcStudies from naming. A profile that cannot be used returns at once; other failures come
 * back from the reader at the end.
 */
#include "store_server_settings.h"

#include <cctype>

#include "dcmtk/dcmnet/dcasccff.h"

#include "message_failure.h"
#include "options.h"
#include "output.h"
#include "service_run.h"
#include "store_contexts.h"
#include "write_options.h"

namespace {

// --config-file reads its two values, tests its conflicts, then reads the file and tests the
// profile. A file or profile that cannot be used comes back as its message, a failed check as the
// reader's failure.
OFCondition ReadProfileFile(OptionReader& opt, ServiceRun& run, StoreServerSettings& s) {
  // configGiven is set before any check, so it is true even when the option is then refused. The
  // two Text calls take the option's values in order, the file first and then the profile.
  s.configGiven = true;
  s.configFile = opt.Text();
  s.profile = opt.Text();
  // Uncompressed, J2kLossless and J2kLossy are not in this list, so those preferences pass with a
  // configuration file.
  static const TransferSyntaxPreference refused[] = {
      TransferSyntaxPreference::Little,       TransferSyntaxPreference::Big,    TransferSyntaxPreference::Lossless,
      TransferSyntaxPreference::Jpeg8,        TransferSyntaxPreference::Jpeg12, TransferSyntaxPreference::Rle,
      TransferSyntaxPreference::ImplicitOnly,
  };
  for (TransferSyntaxPreference p : refused)
    if (s.preference == p) opt.Conflict("--config-file", PreferenceOptionName(p));
  if (s.promiscuous) opt.Conflict("--config-file", "--promiscuous");
  // Nothing is read from a file after a failed check.
  if (opt.Failure().bad()) return opt.Failure();
  // run.assocConfig is filled here, and the profile tests below look up this same object.
  OFCondition cond = DcmAssociationConfigurationFile::initialize(run.assocConfig, s.configFile.c_str());
  if (cond.bad()) return MessageFailure(std::string("error reading config file: ") + cond.text());
  // The lookups below use the normalised form, so a profile written with spaces or in lower case
  // is still found.
  s.profile = NormaliseProfileName(s.profile);
  if (!run.assocConfig.isKnownProfile(s.profile.c_str()))
    return MessageFailure("unknown configuration profile name: " + s.profile);
  if (!run.assocConfig.isValidSCPProfile(s.profile.c_str()))
    return MessageFailure("profile '" + s.profile + "' is not valid for SCP use, duplicate abstract syntaxes found.");
  return EC_Normal;
}

// The study subdirectories and the names of written files.
void ReadNamingOptions(OptionReader& opt, StoreServerSettings& s) {
  StorageOptions& storage = s.storage;
  // bitPreserving is already known here because ReadWriteOptions runs before this routine.
  if (opt.Given("--sort-conc-studies")) {
    if (storage.bitPreserving) opt.Conflict("--sort-conc-studies", "--bit-preserving");
    s.sortConcStudies = true;
    s.studyPrefix = opt.Text();
  }
  // LastOf gives an empty string when neither member is given, which leads to Default naming
  // unless --timenames is given.
  const bool uniqueNames = opt.LastOf({"--default-filenames", "--unique-filenames"}) == "--unique-filenames";
  const bool timeNames = opt.Given("--timenames");
  if (opt.Given("--filename-extension")) storage.extension = opt.Text();
  if (timeNames && uniqueNames) opt.Conflict("--timenames", "--unique-filenames");
  // After a conflict, uniqueNames still wins over timeNames in this choice.
  storage.naming = uniqueNames ? FileNaming::Unique : timeNames ? FileNaming::Time : FileNaming::Default;
}

// The commands and the end-of-study events, with their dependences.
void ReadEventOptions(OptionReader& opt, StoreServerSettings& s) {
  if (opt.Given("--exec-on-reception")) {
    s.execOnReception = true;
    s.receptionCommand = opt.Text();
  }
  if (opt.Given("--exec-on-eostudy")) {
    // sortConcStudies is set by ReadNamingOptions, which must run first for this dependence to
    // hold.
    if (!s.sortConcStudies) opt.Dependence("--exec-on-eostudy", "--sort-conc-studies");
    s.execOnEndOfStudy = true;
    s.endOfStudyCommand = opt.Text();
  }
  if (opt.Given("--rename-on-eostudy")) {
    if (!s.sortConcStudies) opt.Dependence("--rename-on-eostudy", "--sort-conc-studies");
    s.renameOnEndOfStudy = true;
  }
  if (opt.Given("--eostudy-timeout")) {
    // The failure is only recorded, and the timeout is still read and stored.
    if (!s.sortConcStudies && !s.execOnEndOfStudy && !s.renameOnEndOfStudy)
      opt.Check(
          ErrorReportFailure("--eostudy-timeout only in combination with --sort-conc-studies, --exec-on-eostudy or "
                             "--rename-on-eostudy"));
    s.eostudyTimeoutGiven = true;
    s.eostudyTimeout = opt.Signed(0);
  }
  s.execSync = opt.Given("--exec-sync");
}

}  // namespace

OFCondition ReadStoreServerSettings(ServiceRun& run, StoreServerSettings& s) {
  StorageOptions& storage = s.storage;
  OptionReader opt(run);
  // The port parameter is read again into the association record, and a failure there is held by
  // the reader like any option check.
  opt.Check(ReadPortParameter(run, s.association.port));

  s.fork = opt.Given("--fork");
  s.forkedChild = opt.Given("--forked-child");
  if (opt.Given("--acse-timeout")) s.association.acseTimeout = opt.Signed(1);
  // A DIMSE timeout also switches the receiving part to non-blocking DIMSE calls.
  if (opt.Given("--dimse-timeout")) {
    storage.dimseTimeout = opt.Signed(1);
    storage.blockMode = DIMSE_NONBLOCKING;
  }
  storage.verbose = opt.Given("--verbose");
  if (opt.Given("--debug")) {
    s.debug = true;
    // Only recorded here; the loggers change when the mode calls ApplyToolkitSwitches.
    run.toolkit.debug = ToolkitSwitches::Debug::AllLoggers;
  }
  if (opt.Given("--output-directory")) storage.outputDirectory = opt.Text();
  storage.sortIntoSubdirectories = opt.Given("--output-subdir");
  // The preference must be read before --config-file and ReadWriteOptions, which both test it.
  s.preference = ReadTransferSyntaxPreference(opt);
  if (opt.Given("--aetitle")) s.association.aeTitle = opt.Text();
  if (opt.Given("--max-pdu")) s.association.pduSize = opt.Unsigned(kMinPDUSize, kMaxPDUSize);
  run.toolkit.disableHostLookup = opt.Given("--disable-host-lookup");
  s.refuse = opt.Given("--refuse");
  s.reject = opt.Given("--reject");
  storage.ignore = opt.Given("--ignore");
  if (opt.Given("--sleep-after")) storage.sleepAfter = opt.Unsigned(0);
  if (opt.Given("--sleep-during")) storage.sleepDuring = opt.Unsigned(0);
  storage.abortAfter = opt.Given("--abort-after");
  storage.abortDuring = opt.Given("--abort-during");
  s.promiscuous = opt.Given("--promiscuous");
  storage.uidPadding = opt.Given("--uid-padding");

  if (opt.Given("--config-file")) {
    OFCondition cond = ReadProfileFile(opt, run, s);
    // The remaining groups are not read, so their fields keep their defaults.
    if (cond.bad()) return cond;
  }

  ReadWriteOptions(opt, s.preference, ImplicitOutputConflicts::EveryCompressed, storage, run.toolkit);
  ReadNamingOptions(opt, s);
  ReadEventOptions(opt, s);
  return opt.Failure();
}
