// Presenter of the A-ABORT PDU (type 7).
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"

class CAbortPresenter : public CPresenter {
public:
    CAbortPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor);
    ~CAbortPresenter() override;

    void BuildTree() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    // Source and reason texts of the abort: form 2 MergeDPM, any other the tree and report.
    void GetAbortSourceReasonText(std::string& source, std::string& reason, int32_t form) const;

    const FixedPduRecord& Record() const { return *static_cast<const FixedPduRecord*>(record_); }
};
