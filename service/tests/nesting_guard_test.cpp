// The nesting check that runs before the toolkit parses a data set from the network: every
// transfer syntax and length encoding the toolkit reads, right at the limit and one level above.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "service/nesting_guard.h"
#include "service/tests/raw_peer.h"
#include "tests/support/testsupport.h"

namespace {

// A data set with `depth` sequences nested one in the other, each holding one item.
std::unique_ptr<DcmFileFormat> Nested(int depth)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmItem* item = file->getDataset();
    item->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    item->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.9999.16.7");
    for (int level = 0; level < depth; ++level) {
        DcmItem* inner = nullptr;
        item->findOrCreateSequenceItem(DCM_ContentSequence, inner, 0);
        inner->putAndInsertString(DCM_ValueType, "CONTAINER");
        item = inner;
    }
    return file;
}

NestingVerdict VerdictOfFile(DcmFileFormat& file, E_TransferSyntax xfer, E_EncodingType lengths)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("nested.dcm");
    EXPECT_TRUE(file.saveFile(path.c_str(), xfer, lengths).good());
    return CheckFileNesting(path, xfer);
}

}  // namespace

TEST(NestingGuard, EverySyntaxAndLengthEncodingAtTheLimitAndAbove)
{
    for (E_TransferSyntax xfer : {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit,
                                  EXS_DeflatedLittleEndianExplicit}) {
        for (E_EncodingType lengths : {EET_ExplicitLength, EET_UndefinedLength}) {
            SCOPED_TRACE(std::string(DcmXfer(xfer).getXferName()) +
                         (lengths == EET_ExplicitLength ? ", defined lengths" : ", undefined lengths"));
            EXPECT_EQ(VerdictOfFile(*Nested(0), xfer, lengths), NestingVerdict::Fits);
            EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting), xfer, lengths), NestingVerdict::Fits);
            EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting + 1), xfer, lengths), NestingVerdict::TooDeep);
        }
    }
}

TEST(NestingGuard, WhatTheToolkitWritesOnTheWireIsJudgedAsItWasSent)
{
    // The raw peer's encodings of tens of thousands of levels: too deep, without recursion here.
    for (rawpeer::Syntax syntax :
         {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
        SCOPED_TRACE(rawpeer::SyntaxUid(syntax));
        const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
        for (int depth : {0, 3, kMaxSequenceNesting}) {
            const std::string bytes = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", depth);
            EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), xfer),
                      NestingVerdict::Fits)
                << depth;
        }
        const std::string deep = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 50000);
        EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(deep.data()), deep.size(), xfer),
                  NestingVerdict::TooDeep);
        // Cut short: what cannot be followed is too deep when it holds enough items to be.
        const std::string cut = deep.substr(0, deep.size() / 2);
        EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), xfer),
                  NestingVerdict::TooDeep);
        const std::string shallowCut = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 5);
        const std::string half = shallowCut.substr(0, shallowCut.size() / 2);
        EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(half.data()), half.size(), xfer),
                  NestingVerdict::Unreadable);
    }
}

TEST(NestingGuard, TheSuitesOwnObjectsPass)
{
    testsupport::TempDir dir;
    for (testsupport::Xfer xfer : {testsupport::Xfer::ImplicitLittle, testsupport::Xfer::ExplicitLittle,
                                   testsupport::Xfer::ExplicitBig}) {
        testsupport::TestObject spec;
        spec.transferSyntax = xfer;
        spec.instanceUid = "1.2.826.0.1.3680043.9.9999.16.8";
        const std::string path = dir.File("suite.dcm");
        ASSERT_TRUE(testsupport::WriteDicom(spec, path));
        EXPECT_EQ(CheckFileNesting(path, EXS_LittleEndianImplicit), NestingVerdict::Fits);
        unlink(path.c_str());
    }
}
