// Presenters of the A-RELEASE-RQ (type 5) and A-RELEASE-RP (type 6) PDUs; they differ only in
// the PDU name.
#pragma once

#include <cstdint>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"

class CReleasePresenter : public CPresenter {
public:
    void BuildTree() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmPduInfo(CStdioFile& file) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    const FixedPduRecord& Record() const { return *static_cast<const FixedPduRecord*>(record_); }

protected:
    CReleasePresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor, const char* name);

private:
    const char* name_;  // "A-RELEASE-RQ" or "A-RELEASE-RP"
};

class CReleaseRQPresenter : public CReleasePresenter {
public:
    CReleaseRQPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor);
    ~CReleaseRQPresenter() override;
};

class CReleaseRPPresenter : public CReleasePresenter {
public:
    CReleaseRPPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor);
    ~CReleaseRPPresenter() override;
};
