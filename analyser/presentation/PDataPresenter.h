// Presenter of the P-DATA-TF PDU (type 4) with its presentation data values. It writes no DVT
// block: the messages the PDVs carry are scripted by the DIMSE message presenter.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"

class CPDataTFPresenter : public CPresenter {
public:
    CPDataTFPresenter(PresentationState& presentation, const PDataPduRecord* record, int32_t sentByRequestor);
    ~CPDataTFPresenter() override;

    void BuildTree() override;
    void BuildRow() override;
    void WriteReport() override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    // The PDV sub-tree under the current parent; returns the joined remarks.
    std::string BuildPdvTree();

    const PDataPduRecord& Record() const { return *static_cast<const PDataPduRecord*>(record_); }
};
