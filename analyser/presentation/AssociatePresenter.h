// Presenters of the A-ASSOCIATE-RQ (type 1) and A-ASSOCIATE-AC (type 2) PDUs, and the texts of
// a presentation context's result and of a negotiated SCP/SCU role.
//
// The MergeDPM PDU detail and message information are defined in AssociatePresenter.cpp; the
// tree (BuildTree, BuildPresentationContextTree) in AssociateTrees.cpp; the report, DVT and
// MergeDPM association information in AssociateExports.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"

class CAssociateRQPresenter : public CPresenter {
public:
    CAssociateRQPresenter(PresentationState& presentation, const AssociatePduRecord* record, int32_t sentByRequestor);
    ~CAssociateRQPresenter() override;

    void BuildTree() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmAssociationInfo(CStdioFile& file, const SCPSCURoleSelectRecord* negotiatedRoles) override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    // The presentation-context subtree under the root; returns the joined remarks.
    std::string BuildPresentationContextTree();

    const AssociatePduRecord& Record() const { return *static_cast<const AssociatePduRecord*>(record_); }
};

class CAssociateACPresenter : public CPresenter {
public:
    CAssociateACPresenter(PresentationState& presentation, const AssociatePduRecord* record, int32_t sentByRequestor);
    ~CAssociateACPresenter() override;

    void BuildTree() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmAssociationInfo(CStdioFile& file, const SCPSCURoleSelectRecord* negotiatedRoles) override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    std::string BuildPresentationContextTree();

    const AssociatePduRecord& Record() const { return *static_cast<const AssociatePduRecord*>(record_); }
};

// Result/reason text of a presentation context: form 2 the MergeDPM words, any other form the
// tree and report words (empty for an unknown value).
std::string GetPresentationContextResultText(uint32_t result, int32_t form);

// The role line of the first role selection entry whose SOP class UID equals the given one
// (both trimmed of white space, compared with case); empty when none matches or both roles
// are 0. The requestor-side flag chooses the requestor's or the acceptor's wording.
std::string GetRoleSelectionText(const SCPSCURoleSelectRecord* roles, std::string_view sopClassUid,
                                 int32_t requestorSide);
