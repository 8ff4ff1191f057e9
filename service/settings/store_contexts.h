// The presentation contexts the store client proposes: generated per storage SOP class from the
// proposal syntax, --required and --combine, or taken from a profile of an association
// configuration file; and the examination of the files that --required proposes.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcasccfg.h"

// The transfer syntax named by the last proposal option; Unset without one (or --propose-uncompr).
enum class ProposalSyntax {
  Unset,
  ExplicitLittle,
  ExplicitBig,
  ImplicitLittle,
  JpegLossless,
  JpegBaseline,
  JpegExtended,
  J2kLossless,
  J2kLossy,
  RleLossless,
};

struct ProposalOption {
  const char* longName;
  ProposalSyntax syntax;
};

// The ten proposal options of the option block, in the order in which a --config-file conflict
// is reported (--propose-uncompr first; it conflicts with nothing).
const std::vector<ProposalOption>& ProposalOptions();

struct StorageProposal {
  ProposalSyntax syntax = ProposalSyntax::Unset;
  bool requiredOnly = false;  // --required
  bool combine = false;       // --combine
};

// The 63 storage SOP classes proposed when --required is not given, in proposal order.
const std::vector<const char*>& StandardStorageClasses();

// Whether --required accepts a file of this SOP class (the 63 above and 21 older classes).
bool IsRequiredStorageClass(const std::string& sopClassUID);

std::string FirstChoiceSyntax(ProposalSyntax syntax);
std::vector<std::string> AlternativeSyntaxes(ProposalSyntax syntax);
// The first choice followed by each alternative not yet in the list.
std::vector<std::string> JointSyntaxes(ProposalSyntax syntax);

// Adds the generated contexts to params. classList holds the classes of the files when
// --required is given (one entry per file, duplicates allowed); without --required the standard
// storage list is appended to it. Prints "Too many presentation contexts" when the IDs run out.
OFCondition proposeStorageContexts(T_ASC_Parameters* params, std::vector<std::string> classList,
                                   const StorageProposal& proposal);

// --required examination of one file: its SOP class UID, or empty with the message of the
// ErrorReport that ends the run in error.
std::string ExamineFileForProposal(const std::string& path, std::string& error);

// A profile name as the configuration file keys it: without white space, in capitals.
std::string NormaliseProfileName(const std::string& name);

// Puts the contexts of a profile of the configuration into params.
OFCondition ApplyProposalProfile(const DcmAssociationConfiguration& config, const std::string& normalisedProfile,
                                 T_ASC_Parameters* params);
