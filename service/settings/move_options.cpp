/*
 * Fills MoveSettings from the command line in the move mode's reading order. Shared client options
 * go through ReadCommonClientOption, mode-only options are read here, and the output options are
 * read through ReadWriteOptions at the end. The receiver's storage defaults are set before any
 * read. Transfer-syntax choices end up as a preference for the receiver and as an ordered list of
 * syntaxes to propose.
 */
#include "move_options.h"

#include "dcmtk/dcmdata/dcxfer.h"
#include "options.h"
#include "service_run.h"
#include "write_options.h"

namespace {

// Maps the --propose-* option given last to the syntaxes proposed, in order of preference; an
// empty choice (none given) or --propose-uncompr takes the final branch. Example: on a
// little-endian host that list is explicit little endian, then explicit big endian, then implicit.
std::vector<const char*> ProposedSyntaxes(const std::string& choice) {
  if (choice == "--propose-implicit") return {UID_LittleEndianImplicitTransferSyntax};
  if (choice == "--propose-little")
    return {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
            UID_LittleEndianImplicitTransferSyntax};
  if (choice == "--propose-big")
    return {UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
            UID_LittleEndianImplicitTransferSyntax};
  // Explicit VR in this machine's byte order first.
  if (gLocalByteOrder == EBO_BigEndian)
    return {UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
            UID_LittleEndianImplicitTransferSyntax};
  return {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
          UID_LittleEndianImplicitTransferSyntax};
}

}  // namespace

OFCondition ReadMoveSettings(OptionReader& reader, ServiceRun& run, MoveSettings& s) {
  StorageOptions& storage = s.receiver.storage;
  storage.outputDirectory = ".";  // the working directory; not settable in this mode
  storage.naming = FileNaming::Default;

  auto readCommon = [&](const char* name) { ReadCommonClientOption(reader, run, s.client, name); };

  ReadPeerParameters(reader, run, s.client);

  readCommon("--verbose");
  readCommon("--debug");
  // Only Given decides the flag: true exactly when --output-subdir appears.
  storage.sortIntoSubdirectories = reader.Given("--output-subdir");
  if (reader.Given("--filename-extension")) storage.extension = reader.Text();
  OFCondition keysRead = ParseQueryKeys(s.keys, reader.AllValues("--key"));
  // If key parsing fails, the function returns before the model, the titles and the later options
  // are read.
  if (keysRead.bad()) return keysRead;

  // With none of the three given, or --patient last, the model keeps its kPatientRoot default from
  // MoveSettings.
  const std::string model = reader.LastOf({"--patient", "--study", "--psonly"});
  if (model == "--study")
    s.model = kStudyRoot;
  else if (model == "--psonly")
    s.model = kPatientStudyOnly;

  readCommon("--aetitle");
  readCommon("--call");
  if (reader.Given("--move")) {
    // The flag is set apart from the text so the mode can tell a given destination from none.
    s.moveDestinationGiven = true;
    s.moveDestination = reader.Text();
    // The request's destination field holds 16 characters; a longer title would be cut to
    // another one (or overflow), so it is refused.
    reader.Check(RefuseOverlongAETitle("--move", s.moveDestination));
  }

  // The preference is read before the proposal block and is handed again to ReadWriteOptions
  // below.
  s.receiver.preference = ReadTransferSyntaxPreference(reader);
  s.proposedSyntaxes =
      ProposedSyntaxes(reader.LastOf({"--propose-uncompr", "--propose-little", "--propose-big", "--propose-implicit"}));

  readCommon("--timeout");
  readCommon("--acse-timeout");
  readCommon("--dimse-timeout");

  // Only --port given last sets the receive port, in 1..65535; with --no-port last or neither
  // option, receivePort stays 0.
  if (reader.LastOf({"--port", "--no-port"}) == "--port") s.receivePort = reader.Unsigned(1, 65535);
  // Pending datasets are ignored unless --pending-read is the one given last.
  s.ignorePendingDatasets = reader.LastOf({"--pending-ignore", "--pending-read"}) != "--pending-read";

  readCommon("--max-pdu");
  if (reader.Given("--disable-host-lookup")) run.toolkit.disableHostLookup = true;
  readCommon("--repeat");
  readCommon("--abort");
  storage.ignore = reader.Given("--ignore");
  if (reader.Given("--cancel")) s.cancelAfter = reader.Signed(0);
  storage.uidPadding = reader.Given("--uid-padding");

  // The output options are read last, with the receiver's preference already known.
  ReadWriteOptions(reader, s.receiver.preference, ImplicitOutputConflicts::JpegAndRle, storage, run.toolkit);
  // Returns the first failure recorded by any read above, or a good condition.
  return reader.Failure();
}
