/*
 * Builds the presentation contexts that a storage association proposes, and the pieces that feed
 * them. The proposal options map to a ProposalSyntax, which FirstChoiceSyntax, AlternativeSyntaxes
 * and JointSyntaxes turn into transfer syntax lists. proposeStorageContexts gives each SOP class
 * odd context IDs, for the classes passed in plus the fixed standard list unless only required
 * classes are wanted. ExamineFileForProposal yields a file's SOP class after checking it against
 * the two class lists, and a configured profile, normalised by NormaliseProfileName, is applied
 * through ApplyProposalProfile.
 */
#include "store_contexts.h"

#include <algorithm>
#include <cctype>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"

#include "output.h"

namespace {

constexpr const char* kExplicitLittle = UID_LittleEndianExplicitTransferSyntax;  // 1.2.840.10008.1.2.1
constexpr const char* kExplicitBig = UID_BigEndianExplicitTransferSyntax;        // 1.2.840.10008.1.2.2
constexpr const char* kImplicitLittle = UID_LittleEndianImplicitTransferSyntax;  // 1.2.840.10008.1.2

// Fixed here rather than taken from the toolkit's own storage list, which changes from one toolkit
// version to the next; peers configured for this program expect exactly these classes.
const std::vector<const char*> kStandardStorageClasses = {
    UID_AmbulatoryECGWaveformStorage,
    UID_BasicTextSRStorage,
    UID_BasicVoiceAudioWaveformStorage,
    UID_BlendingSoftcopyPresentationStateStorage,
    UID_CTImageStorage,
    UID_CardiacElectrophysiologyWaveformStorage,
    UID_ChestCADSRStorage,
    UID_ColorSoftcopyPresentationStateStorage,
    UID_ComprehensiveSRStorage,
    UID_ComputedRadiographyImageStorage,
    UID_DigitalIntraOralXRayImageStorageForPresentation,
    UID_DigitalIntraOralXRayImageStorageForProcessing,
    UID_DigitalMammographyXRayImageStorageForPresentation,
    UID_DigitalMammographyXRayImageStorageForProcessing,
    UID_DigitalXRayImageStorageForPresentation,
    UID_DigitalXRayImageStorageForProcessing,
    UID_EncapsulatedPDFStorage,
    UID_EnhancedCTImageStorage,
    UID_EnhancedMRImageStorage,
    UID_EnhancedSRStorage,
    UID_EnhancedXAImageStorage,
    UID_EnhancedXRFImageStorage,
    UID_GeneralECGWaveformStorage,
    UID_GrayscaleSoftcopyPresentationStateStorage,
    UID_HemodynamicWaveformStorage,
    UID_KeyObjectSelectionDocumentStorage,
    UID_MRImageStorage,
    UID_MRSpectroscopyStorage,
    UID_MammographyCADSRStorage,
    UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage,
    UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage,
    UID_MultiframeSingleBitSecondaryCaptureImageStorage,
    UID_MultiframeTrueColorSecondaryCaptureImageStorage,
    UID_NuclearMedicineImageStorage,
    UID_OphthalmicPhotography16BitImageStorage,
    UID_OphthalmicPhotography8BitImageStorage,
    UID_RETIRED_StandalonePETCurveStorage,
    UID_PositronEmissionTomographyImageStorage,
    UID_ProcedureLogStorage,
    UID_PseudoColorSoftcopyPresentationStateStorage,
    UID_RTBeamsTreatmentRecordStorage,
    UID_RTBrachyTreatmentRecordStorage,
    UID_RTDoseStorage,
    UID_RTImageStorage,
    UID_RTPlanStorage,
    UID_RTStructureSetStorage,
    UID_RTTreatmentSummaryRecordStorage,
    UID_RawDataStorage,
    UID_RealWorldValueMappingStorage,
    UID_SecondaryCaptureImageStorage,
    UID_SpatialFiducialsStorage,
    UID_SpatialRegistrationStorage,
    UID_StereometricRelationshipStorage,
    UID_TwelveLeadECGWaveformStorage,
    UID_UltrasoundImageStorage,
    UID_UltrasoundMultiframeImageStorage,
    UID_VLEndoscopicImageStorage,
    UID_VLMicroscopicImageStorage,
    UID_VLPhotographicImageStorage,
    UID_VLSlideCoordinatesMicroscopicImageStorage,
    UID_XRayAngiographicImageStorage,
    UID_XRayRadiofluoroscopicImageStorage,
    UID_XRayRadiationDoseSRStorage,
};

// Older classes that --required still sends when a file carries one.
const std::vector<const char*> kFurtherRequiredClasses = {
    // early SR, waveform
    UID_DRAFT_SRTextStorage,
    UID_DRAFT_SRAudioStorage,
    UID_DRAFT_SRDetailStorage,
    UID_DRAFT_SRComprehensiveStorage,
    UID_DRAFT_WaveformStorage,
    // hardcopy, stored print
    UID_RETIRED_HardcopyGrayscaleImageStorage,
    UID_RETIRED_HardcopyColorImageStorage,
    UID_RETIRED_StoredPrintStorage,
    // retired images
    UID_RETIRED_NuclearMedicineImageStorage,
    UID_RETIRED_UltrasoundImageStorage,
    UID_RETIRED_UltrasoundMultiframeImageStorage,
    UID_RETIRED_VLImageStorage,
    UID_RETIRED_VLMultiframeImageStorage,
    UID_RETIRED_XRayAngiographicBiPlaneImageStorage,
    // standalone
    UID_RETIRED_StandaloneOverlayStorage,
    UID_RETIRED_StandaloneCurveStorage,
    UID_RETIRED_StandaloneModalityLUTStorage,
    UID_RETIRED_StandaloneVOILUTStorage,
    // video
    UID_VideoEndoscopicImageStorage,
    UID_VideoMicroscopicImageStorage,
    UID_VideoPhotographicImageStorage,
};

// Long option name to syntax. --propose-uncompr gives Unset, which FirstChoiceSyntax turns into
// explicit VR in the host's byte order and which ReadConfigFile's conflict loop skips.
const std::vector<ProposalOption> kProposalOptions = {
    {"--propose-uncompr", ProposalSyntax::Unset},         {"--propose-little", ProposalSyntax::ExplicitLittle},
    {"--propose-big", ProposalSyntax::ExplicitBig},       {"--propose-implicit", ProposalSyntax::ImplicitLittle},
    {"--propose-lossless", ProposalSyntax::JpegLossless}, {"--propose-jpeg8", ProposalSyntax::JpegBaseline},
    {"--propose-jpeg12", ProposalSyntax::JpegExtended},   {"--propose-j2k-lossless", ProposalSyntax::J2kLossless},
    {"--propose-j2k-lossy", ProposalSyntax::J2kLossy},    {"--propose-rle", ProposalSyntax::RleLossless},
};

// Removes blanks anywhere in the text, not only at its ends, and a null pointer gives an empty
// string. The unsigned char cast keeps isspace defined for negative chars.
std::string WithoutWhiteSpace(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p)
    if (!isspace(static_cast<unsigned char>(*p))) out += *p;
  return out;
}

// Reads a UID element of an item with every blank removed; empty when absent or empty.
std::string ReadUid(DcmItem* item, const DcmTagKey& tag) {
  const char* value = nullptr;
  // A failed lookup gives empty, and a null value is handled by WithoutWhiteSpace.
  if (item == nullptr || item->findAndGetString(tag, value).bad()) return {};
  return WithoutWhiteSpace(value);
}

// The pointer list points into the strings of syntaxes, so it is valid only during this call. id
// is narrowed to the toolkit's context ID type, so callers keep it at 255 or below.
OFCondition AddContext(T_ASC_Parameters* params, unsigned id, const std::string& sopClass,
                       const std::vector<std::string>& syntaxes) {
  std::vector<const char*> list;
  for (const auto& s : syntaxes) list.push_back(s.c_str());
  return ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(id), sopClass.c_str(), list.data(),
                                    static_cast<int>(list.size()));
}

// Prints the message itself and returns the bad presentation context ID condition.
OFCondition TooManyContexts() {
  PrintProgramMessage("Too many presentation contexts");
  return ASC_BADPRESENTATIONCONTEXTID;
}

}  // namespace

const std::vector<ProposalOption>& ProposalOptions() { return kProposalOptions; }

const std::vector<const char*>& StandardStorageClasses() { return kStandardStorageClasses; }

// Uses exact string comparison against both lists, so uid must hold no blanks;
// ExamineFileForProposal passes one read through ReadUid.
bool IsRequiredStorageClass(const std::string& uid) {
  auto is = [&](const char* c) { return uid == c; };
  return std::any_of(kStandardStorageClasses.begin(), kStandardStorageClasses.end(), is) ||
         std::any_of(kFurtherRequiredClasses.begin(), kFurtherRequiredClasses.end(), is);
}

std::string FirstChoiceSyntax(ProposalSyntax syntax) {
  switch (syntax) {
    case ProposalSyntax::Unset:
      // Unset takes explicit VR in the host's byte order: big endian on a big-endian host, little
      // endian otherwise.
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
  return kExplicitLittle;
}

// Implicit little endian gets no alternatives. Any other choice gets the three uncompressed
// syntaxes, minus its first choice, in fixed order. Example: Unset on a little-endian host gives
// explicit big and implicit, while JpegLossless gives all three.
std::vector<std::string> AlternativeSyntaxes(ProposalSyntax syntax) {
  if (syntax == ProposalSyntax::ImplicitLittle) return {};
  const std::string first = FirstChoiceSyntax(syntax);
  std::vector<std::string> list;
  for (const char* ts : {kExplicitLittle, kExplicitBig, kImplicitLittle})
    if (first != ts) list.push_back(ts);
  return list;
}

std::vector<std::string> JointSyntaxes(ProposalSyntax syntax) {
  // The first choice, followed by its alternatives with duplicates skipped. JpegBaseline gives
  // .4.50, explicit little, explicit big, implicit, and ImplicitLittle gives implicit alone.
  std::vector<std::string> list{FirstChoiceSyntax(syntax)};
  for (const auto& ts : AlternativeSyntaxes(syntax))
    if (std::find(list.begin(), list.end(), ts) == list.end()) list.push_back(ts);
  return list;
}

// classList comes by value because the standard classes are appended to this copy. Dropping
// duplicates keeps first occurrences, so the caller's classes stay ahead of the standard ones.
// Without combine, each class gets one context with the first choice and, when there are
// alternatives, a second context with them. With combine, a single context carries the joint list.
OFCondition proposeStorageContexts(T_ASC_Parameters* params, std::vector<std::string> classList,
                                   const StorageProposal& proposal) {
  const std::string first = FirstChoiceSyntax(proposal.syntax);
  const std::vector<std::string> alternatives = AlternativeSyntaxes(proposal.syntax);
  const std::vector<std::string> joint = JointSyntaxes(proposal.syntax);

  if (!proposal.requiredOnly)
    classList.insert(classList.end(), kStandardStorageClasses.begin(), kStandardStorageClasses.end());
  std::vector<std::string> distinct;
  for (const auto& c : classList)
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);

  // IDs are odd and 8 bits wide; the toolkit would wrap a larger one onto an ID in use.
  unsigned nextId = 1;
  OFCondition cond = EC_Normal;
  for (const auto& sopClass : distinct) {
    // IDs run 1, 3, 5 up to 255, 128 in all. At two contexts per class that allows 64 classes, and
    // at one per class 128. Going past that prints the message and returns, and the contexts added
    // so far stay in params.
    if (nextId > 255) return TooManyContexts();
    if (proposal.combine) {
      cond = AddContext(params, nextId, sopClass, joint);
      nextId += 2;
    } else {
      cond = AddContext(params, nextId, sopClass, {first});
      nextId += 2;
      if (cond.good() && !alternatives.empty()) {
        // Checked again before the second context: a class whose first context took ID 255 fails
        // here.
        if (nextId > 255) return TooManyContexts();
        cond = AddContext(params, nextId, sopClass, alternatives);
        nextId += 2;
      }
    }
    // The first toolkit failure stops the loop and is returned, and contexts added before it stay.
    if (cond.bad()) break;
  }
  return cond;
}

std::string ExamineFileForProposal(const std::string& path, std::string& error) {
  DcmFileFormat file;
  std::string sopClass, sopInstance;
  // Element values longer than 4096 bytes are not loaded, because only the UIDs are needed.
  // ERM_autoDetect reads files with or without a meta header.
  if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good()) {
    sopClass = ReadUid(file.getMetaInfo(), DCM_MediaStorageSOPClassUID);
    sopInstance = ReadUid(file.getMetaInfo(), DCM_MediaStorageSOPInstanceUID);
    // The meta header pair is used only when both UIDs are present. Otherwise both come from the
    // data set, never one from each.
    if (sopClass.empty() || sopInstance.empty()) {
      sopClass = ReadUid(file.getDataset(), DCM_SOPClassUID);
      sopInstance = ReadUid(file.getDataset(), DCM_SOPInstanceUID);
    }
  }
  // A file that failed to load arrives here with both UIDs empty and gets this message.
  if (sopClass.empty() || sopInstance.empty()) {
    error = "missing SOP class (or instance) in file: " + path;
    return {};
  }
  if (!IsRequiredStorageClass(sopClass)) {
    error = "unknown storage sop class in file: " + path + ": " + sopClass;
    return {};
  }
  // error is cleared on success, so it is empty exactly when a class is returned.
  error.clear();
  return sopClass;
}

// Removes every blank and upper-cases the rest, so " store Profile " becomes "STOREPROFILE".
std::string NormaliseProfileName(const std::string& name) {
  std::string out;
  for (char c : name)
    if (!isspace(static_cast<unsigned char>(c))) out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

OFCondition ApplyProposalProfile(const DcmAssociationConfiguration& config, const std::string& normalisedProfile,
                                 T_ASC_Parameters* params) {
  // Expects the name in the form NormaliseProfileName makes, which is how ReadConfigFile stores
  // s.profile.
  return config.setAssociationParameters(normalisedProfile.c_str(), *params);
}
