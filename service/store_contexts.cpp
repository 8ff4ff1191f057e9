/*
 * Builds the presentation contexts a store client proposes, and checks each file before it is
 * proposed. The chosen proposal syntax becomes a first-choice transfer syntax UID plus
 * alternatives taken from the three uncompressed syntaxes. proposeStorageContexts then gives each
 * distinct SOP class either one context holding all of these, or a pair: the first choice alone,
 * then the alternatives. It numbers contexts with odd IDs from 1 and stops before passing 255.
 * ExamineFileForProposal reads a file's SOP class and instance UIDs and accepts only classes found
 * in the two fixed lists here; profile names are normalised before they reach the association
 * configuration.
 */
#include "service/store_contexts.h"

#include <algorithm>
#include <cctype>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"

#include "service/output.h"

namespace {

// The three uncompressed syntaxes; AlternativeSyntaxes draws its list from these, in this order.
constexpr const char* kExplicitLittle = UID_LittleEndianExplicitTransferSyntax;  // 1.2.840.10008.1.2.1
constexpr const char* kExplicitBig = UID_BigEndianExplicitTransferSyntax;        // 1.2.840.10008.1.2.2
constexpr const char* kImplicitLittle = UID_LittleEndianImplicitTransferSyntax;  // 1.2.840.10008.1.2

// Fixed here rather than taken from the toolkit's own storage list, which changes from one toolkit
// version to the next; peers configured for this program expect exactly these classes.
const std::vector<const char*> kStandardStorageClasses = {
    "1.2.840.10008.5.1.4.1.1.9.1.3",     // AmbulatoryECGWaveformStorage
    "1.2.840.10008.5.1.4.1.1.88.11",     // BasicTextSR
    "1.2.840.10008.5.1.4.1.1.9.4.1",     // BasicVoiceAudioWaveformStorage
    "1.2.840.10008.5.1.4.1.1.11.4",      // BlendingSoftcopyPresentationStateStorage
    "1.2.840.10008.5.1.4.1.1.2",         // CTImageStorage
    "1.2.840.10008.5.1.4.1.1.9.3.1",     // CardiacElectrophysiologyWaveformStorage
    "1.2.840.10008.5.1.4.1.1.88.65",     // ChestCADSR
    "1.2.840.10008.5.1.4.1.1.11.2",      // ColorSoftcopyPresentationStateStorage
    "1.2.840.10008.5.1.4.1.1.88.33",     // ComprehensiveSR
    "1.2.840.10008.5.1.4.1.1.1",         // ComputedRadiographyImageStorage
    "1.2.840.10008.5.1.4.1.1.1.3",       // DigitalIntraOralXRayImageStorageForPresentation
    "1.2.840.10008.5.1.4.1.1.1.3.1",     // DigitalIntraOralXRayImageStorageForProcessing
    "1.2.840.10008.5.1.4.1.1.1.2",       // DigitalMammographyXRayImageStorageForPresentation
    "1.2.840.10008.5.1.4.1.1.1.2.1",     // DigitalMammographyXRayImageStorageForProcessing
    "1.2.840.10008.5.1.4.1.1.1.1",       // DigitalXRayImageStorageForPresentation
    "1.2.840.10008.5.1.4.1.1.1.1.1",     // DigitalXRayImageStorageForProcessing
    "1.2.840.10008.5.1.4.1.1.104.1",     // EncapsulatedPDFStorage
    "1.2.840.10008.5.1.4.1.1.2.1",       // EnhancedCTImageStorage
    "1.2.840.10008.5.1.4.1.1.4.1",       // EnhancedMRImageStorage
    "1.2.840.10008.5.1.4.1.1.88.22",     // EnhancedSR
    "1.2.840.10008.5.1.4.1.1.12.1.1",    // EnhancedXAImageStorage
    "1.2.840.10008.5.1.4.1.1.12.2.1",    // EnhancedXRFImageStorage
    "1.2.840.10008.5.1.4.1.1.9.1.2",     // GeneralECGWaveformStorage
    "1.2.840.10008.5.1.4.1.1.11.1",      // GrayscaleSoftcopyPresentationStateStorage
    "1.2.840.10008.5.1.4.1.1.9.2.1",     // HemodynamicWaveformStorage
    "1.2.840.10008.5.1.4.1.1.88.59",     // KeyObjectSelectionDocument
    "1.2.840.10008.5.1.4.1.1.4",         // MRImageStorage
    "1.2.840.10008.5.1.4.1.1.4.2",       // MRSpectroscopyStorage
    "1.2.840.10008.5.1.4.1.1.88.50",     // MammographyCADSR
    "1.2.840.10008.5.1.4.1.1.7.2",       // MultiframeGrayscaleByteSecondaryCaptureImageStorage
    "1.2.840.10008.5.1.4.1.1.7.3",       // MultiframeGrayscaleWordSecondaryCaptureImageStorage
    "1.2.840.10008.5.1.4.1.1.7.1",       // MultiframeSingleBitSecondaryCaptureImageStorage
    "1.2.840.10008.5.1.4.1.1.7.4",       // MultiframeTrueColorSecondaryCaptureImageStorage
    "1.2.840.10008.5.1.4.1.1.20",        // NuclearMedicineImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.5.2",  // OphthalmicPhotography16BitImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.5.1",  // OphthalmicPhotography8BitImageStorage
    "1.2.840.10008.5.1.4.1.1.129",       // PETCurveStorage
    "1.2.840.10008.5.1.4.1.1.128",       // PETImageStorage
    "1.2.840.10008.5.1.4.1.1.88.40",     // ProcedureLogStorage
    "1.2.840.10008.5.1.4.1.1.11.3",      // PseudoColorSoftcopyPresentationStateStorage
    "1.2.840.10008.5.1.4.1.1.481.4",     // RTBeamsTreatmentRecordStorage
    "1.2.840.10008.5.1.4.1.1.481.6",     // RTBrachyTreatmentRecordStorage
    "1.2.840.10008.5.1.4.1.1.481.2",     // RTDoseStorage
    "1.2.840.10008.5.1.4.1.1.481.1",     // RTImageStorage
    "1.2.840.10008.5.1.4.1.1.481.5",     // RTPlanStorage
    "1.2.840.10008.5.1.4.1.1.481.3",     // RTStructureSetStorage
    "1.2.840.10008.5.1.4.1.1.481.7",     // RTTreatmentSummaryRecordStorage
    "1.2.840.10008.5.1.4.1.1.66",        // RawDataStorage
    "1.2.840.10008.5.1.4.1.1.67",        // RealWorldValueMappingStorage
    "1.2.840.10008.5.1.4.1.1.7",         // SecondaryCaptureImageStorage
    "1.2.840.10008.5.1.4.1.1.66.2",      // SpatialFiducialsStorage
    "1.2.840.10008.5.1.4.1.1.66.1",      // SpatialRegistrationStorage
    "1.2.840.10008.5.1.4.1.1.77.1.5.3",  // StereometricRelationshipStorage
    "1.2.840.10008.5.1.4.1.1.9.1.1",     // TwelveLeadECGWaveformStorage
    "1.2.840.10008.5.1.4.1.1.6.1",       // UltrasoundImageStorage
    "1.2.840.10008.5.1.4.1.1.3.1",       // UltrasoundMultiframeImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.1",    // VLEndoscopicImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.2",    // VLMicroscopicImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.4",    // VLPhotographicImageStorage
    "1.2.840.10008.5.1.4.1.1.77.1.3",    // VLSlideCoordinatesMicroscopicImageStorage
    "1.2.840.10008.5.1.4.1.1.12.1",      // XRayAngiographicImageStorage
    "1.2.840.10008.5.1.4.1.1.12.2",      // XRayFluoroscopyImageStorage
    "1.2.840.10008.5.1.4.1.1.88.67",     // XRayRadiationDoseSR
};

// Older classes that --required still sends when a file carries one.
const std::vector<const char*> kFurtherRequiredClasses = {
    "1.2.840.10008.5.1.4.1.1.88.1",     "1.2.840.10008.5.1.4.1.1.88.2",     "1.2.840.10008.5.1.4.1.1.88.3",
    "1.2.840.10008.5.1.4.1.1.88.4",
    "1.2.840.10008.5.1.4.1.1.9.1",  // early SR, waveform
    "1.2.840.10008.5.1.1.29",           "1.2.840.10008.5.1.1.30",
    "1.2.840.10008.5.1.1.27",  // hardcopy, stored print
    "1.2.840.10008.5.1.4.1.1.5",        "1.2.840.10008.5.1.4.1.1.6",        "1.2.840.10008.5.1.4.1.1.3",
    "1.2.840.10008.5.1.4.1.1.77.1",     "1.2.840.10008.5.1.4.1.1.77.2",
    "1.2.840.10008.5.1.4.1.1.12.3",  // retired images
    "1.2.840.10008.5.1.4.1.1.8",        "1.2.840.10008.5.1.4.1.1.9",        "1.2.840.10008.5.1.4.1.1.10",
    "1.2.840.10008.5.1.4.1.1.11",  // standalone
    "1.2.840.10008.5.1.4.1.1.77.1.1.1", "1.2.840.10008.5.1.4.1.1.77.1.2.1",
    "1.2.840.10008.5.1.4.1.1.77.1.4.1",  // video
};

// Maps each command line option to the syntax it selects; --propose-uncompr maps to Unset, which
// FirstChoiceSyntax turns into the host's own explicit byte order.
const std::vector<ProposalOption> kProposalOptions = {
    {"--propose-uncompr", ProposalSyntax::Unset},         {"--propose-little", ProposalSyntax::ExplicitLittle},
    {"--propose-big", ProposalSyntax::ExplicitBig},       {"--propose-implicit", ProposalSyntax::ImplicitLittle},
    {"--propose-lossless", ProposalSyntax::JpegLossless}, {"--propose-jpeg8", ProposalSyntax::JpegBaseline},
    {"--propose-jpeg12", ProposalSyntax::JpegExtended},   {"--propose-j2k-lossless", ProposalSyntax::J2kLossless},
    {"--propose-j2k-lossy", ProposalSyntax::J2kLossy},    {"--propose-rle", ProposalSyntax::RleLossless},
};

// Drops every white-space character, inside the text as well as at its ends; a null pointer gives
// an empty string.
std::string WithoutWhiteSpace(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p)
    if (!isspace(static_cast<unsigned char>(*p))) out += *p;
  return out;
}

// Reads a UID element of an item with every blank removed; empty when absent or empty.
std::string ReadUid(DcmItem* item, const DcmTagKey& tag) {
  const char* value = nullptr;
  // A null item gives an empty string before any lookup, and so does a failed lookup, leaving
  // value unused.
  if (item == nullptr || item->findAndGetString(tag, value).bad()) return {};
  return WithoutWhiteSpace(value);
}

// The toolkit gets pointers into the caller's strings, so syntaxes must stay alive for the call.
// The cast to the toolkit's ID type would wrap any value above 255, which is why the caller checks
// nextId first.
OFCondition AddContext(T_ASC_Parameters* params, unsigned id, const std::string& sopClass,
                       const std::vector<std::string>& syntaxes) {
  std::vector<const char*> list;
  for (const auto& s : syntaxes) list.push_back(s.c_str());
  return ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(id), sopClass.c_str(), list.data(),
                                    static_cast<int>(list.size()));
}

// Reports the overflow once and returns the toolkit's bad-ID condition, which ends the whole
// proposal.
OFCondition TooManyContexts() {
  PrintProgramMessage("Too many presentation contexts");
  return ASC_BADPRESENTATIONCONTEXTID;
}

}  // namespace

const std::vector<ProposalOption>& ProposalOptions() { return kProposalOptions; }

const std::vector<const char*>& StandardStorageClasses() { return kStandardStorageClasses; }

// Compares whole strings, so uid must already be free of blanks, as ReadUid returns it. Both lists
// are scanned linearly.
bool IsRequiredStorageClass(const std::string& uid) {
  auto is = [&](const char* c) { return uid == c; };
  return std::any_of(kStandardStorageClasses.begin(), kStandardStorageClasses.end(), is) ||
         std::any_of(kFurtherRequiredClasses.begin(), kFurtherRequiredClasses.end(), is);
}

std::string FirstChoiceSyntax(ProposalSyntax syntax) {
  switch (syntax) {
    case ProposalSyntax::Unset:
      // Unset follows the host: a big-endian machine proposes explicit big endian first, any other
      // explicit little endian.
      return gLocalByteOrder == EBO_BigEndian ? kExplicitBig : kExplicitLittle;
    case ProposalSyntax::ExplicitLittle:
      return kExplicitLittle;
    case ProposalSyntax::ExplicitBig:
      return kExplicitBig;
    case ProposalSyntax::ImplicitLittle:
      return kImplicitLittle;
    case ProposalSyntax::JpegLossless:
      return UID_JPEGProcess14SV1TransferSyntax;  // 1.2.840.10008.1.2.4.70
    case ProposalSyntax::JpegBaseline:
      return UID_JPEGProcess1TransferSyntax;  // .4.50
    case ProposalSyntax::JpegExtended:
      return UID_JPEGProcess2_4TransferSyntax;  // .4.51
    case ProposalSyntax::J2kLossless:
      return UID_JPEG2000LosslessOnlyTransferSyntax;  // .4.90
    case ProposalSyntax::J2kLossy:
      return UID_JPEG2000TransferSyntax;  // .4.91
    case ProposalSyntax::RleLossless:
      return UID_RLELosslessTransferSyntax;  // 1.2.840.10008.1.2.5
  }
  // Reached only for a value outside the enumeration's named cases.
  return kExplicitLittle;
}

// Implicit little endian gets no alternatives, so the separate mode proposes a single context per
// class for it. Otherwise the list is the uncompressed syntaxes minus the first choice:
// ExplicitLittle gives explicit big then implicit little; JpegLossless gives all three.
std::vector<std::string> AlternativeSyntaxes(ProposalSyntax syntax) {
  if (syntax == ProposalSyntax::ImplicitLittle) return {};
  const std::string first = FirstChoiceSyntax(syntax);
  std::vector<std::string> list;
  for (const char* ts : {kExplicitLittle, kExplicitBig, kImplicitLittle})
    if (first != ts) list.push_back(ts);
  return list;
}

// The first choice leads, followed by the alternatives in their order. JpegBaseline gives .4.50,
// then explicit little, explicit big and implicit little; ImplicitLittle gives implicit little
// alone.
std::vector<std::string> JointSyntaxes(ProposalSyntax syntax) {
  std::vector<std::string> list{FirstChoiceSyntax(syntax)};
  for (const auto& ts : AlternativeSyntaxes(syntax))
    if (std::find(list.begin(), list.end(), ts) == list.end()) list.push_back(ts);
  return list;
}

// classList is taken by value, so appending the standard classes never changes the caller's list.
OFCondition proposeStorageContexts(T_ASC_Parameters* params, std::vector<std::string> classList,
                                   const StorageProposal& proposal) {
  const std::string first = FirstChoiceSyntax(proposal.syntax);
  const std::vector<std::string> alternatives = AlternativeSyntaxes(proposal.syntax);
  const std::vector<std::string> joint = JointSyntaxes(proposal.syntax);

  // With requiredOnly only the caller's classes are proposed; otherwise the standard classes
  // follow them.
  if (!proposal.requiredOnly)
    classList.insert(classList.end(), kStandardStorageClasses.begin(), kStandardStorageClasses.end());
  // Keeps the first occurrence of each class in its original order, so the caller's classes get
  // the lowest IDs.
  std::vector<std::string> distinct;
  for (const auto& c : classList)
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);

  // IDs are odd and 8 bits wide; the toolkit would wrap a larger one onto an ID in use.
  unsigned nextId = 1;
  OFCondition cond = EC_Normal;
  for (const auto& sopClass : distinct) {
    // In the separate mode with alternatives, class k takes IDs 4k-3 and 4k-1. The 64th class
    // takes 253 and 255, so a 65th class is refused here. In the combined mode up to 128 classes
    // fit.
    if (nextId > 255) return TooManyContexts();
    if (proposal.combine) {
      cond = AddContext(params, nextId, sopClass, joint);
      nextId += 2;
    } else {
      // The first choice goes alone into its own context so that a peer accepting it can be told
      // apart from one accepting only an alternative.
      cond = AddContext(params, nextId, sopClass, {first});
      nextId += 2;
      // When the first context of a pair fails, its alternatives are not added.
      if (cond.good() && !alternatives.empty()) {
        if (nextId > 255) return TooManyContexts();
        cond = AddContext(params, nextId, sopClass, alternatives);
        nextId += 2;
      }
    }
    // Stops at the first failed addition and returns that condition; contexts added before it stay
    // in params.
    if (cond.bad()) break;
  }
  // With no classes at all, nothing is added and EC_Normal is returned.
  return cond;
}

std::string ExamineFileForProposal(const std::string& path, std::string& error) {
  DcmFileFormat file;
  std::string sopClass, sopInstance;
  // Reads files with or without a meta header; only element values up to 4096 bytes are loaded at
  // once, which is enough for the UIDs needed here.
  if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good()) {
    sopClass = ReadUid(file.getMetaInfo(), DCM_MediaStorageSOPClassUID);
    sopInstance = ReadUid(file.getMetaInfo(), DCM_MediaStorageSOPInstanceUID);
    // If either meta value is missing, both are read again from the dataset, so class and instance
    // always come from the same place.
    if (sopClass.empty() || sopInstance.empty()) {
      sopClass = ReadUid(file.getDataset(), DCM_SOPClassUID);
      sopInstance = ReadUid(file.getDataset(), DCM_SOPInstanceUID);
    }
  }
  // A file that failed to load also ends here, with both UIDs empty.
  if (sopClass.empty() || sopInstance.empty()) {
    error = "missing SOP class (or instance) in file: " + path;
    return {};
  }
  // The file's class must be in one of the two lists, whether or not requiredOnly is set.
  if (!IsRequiredStorageClass(sopClass)) {
    error = "unknown storage sop class in file: " + path + ": " + sopClass;
    return {};
  }
  // Success clears any earlier error text; the caller gets the class, while every failure returns
  // an empty string with error set.
  error.clear();
  return sopClass;
}

// Removes white space anywhere and upper-cases the rest: " store Profile " becomes "STOREPROFILE".
std::string NormaliseProfileName(const std::string& name) {
  std::string out;
  for (char c : name)
    if (!isspace(static_cast<unsigned char>(c))) out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

OFCondition ApplyProposalProfile(const DcmAssociationConfiguration& config, const std::string& normalisedProfile,
                                 T_ASC_Parameters* params) {
  // params is dereferenced, so it must not be null; the configuration's condition is returned
  // unchanged.
  return config.setAssociationParameters(normalisedProfile.c_str(), *params);
}
