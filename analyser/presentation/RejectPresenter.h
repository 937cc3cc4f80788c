// Presenter of the A-ASSOCIATE-RJ PDU (type 3) and the texts of its result, source and reason.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"

class CAssociateRJPresenter : public CPresenter {
public:
    CAssociateRJPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor);
    ~CAssociateRJPresenter() override;

    void BuildTree() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    // Source and reason texts of the rejection: form 2 MergeDPM, any other the tree and report.
    void GetRejectSourceReasonText(std::string& source, std::string& reason, int32_t form) const;

    const FixedPduRecord& Record() const { return *static_cast<const FixedPduRecord*>(record_); }
};

// "%d" of the result followed by its meaning: form 2 MergeDPM, any other the tree and report.
std::string GetRejectResultText(uint32_t result, int32_t form);
