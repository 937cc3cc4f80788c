/*
 * Drives one walk over the window and hands each unit to the report, the scripts and the MergeDPM
 * text in turn, skipping those not asked for. The writers have to exist before the first step,
 * since the walk runs only once. Each step yields a PDU or, when the PDU pointer is null, a
 * message.
 */
#include "analyser/presentation/WindowedAssociation.h"

#include <optional>

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/AssociationReport.h"
#include "analyser/presentation/BatchMergeDpm.h"

void WriteWindowedAssociation(PresentationState& presentation, const CCapturedAssociation& association,
                              AssociationWindow& window, const WindowedWriters& writers, int32_t timeFormat) {
    const TcpConnection& c = *association.connection;
    // Declared before dvt, which is built on it, so the reverse order of destruction keeps it
    // alive longer than that writer.
    std::optional<PresentationState> dvtContext;
    std::optional<AssociationUnitWriter> dvt;
    if (writers.dvtAcceptor != nullptr && writers.dvtRequestor != nullptr) {
        dvtContext.emplace(presentation);
        dvt.emplace(*dvtContext, c.acceptorIp, c.acceptorPort, 1, 0, kWriteDvt, writers.dvtAcceptor,
                    writers.dvtRequestor);
    }
    std::optional<AssociationReportWriter> report;
    if (writers.report != nullptr) report.emplace(presentation, *writers.report, c, timeFormat);
    MergeDpmWriter* mergeDpm = writers.mergeDpm;
    if (mergeDpm != nullptr) {
        mergeDpm->Begin(c);
        window.WatchPdus([mergeDpm](const PduListNode& node) { mergeDpm->Passed(node); });
    }

    const PduListNode* pdu = nullptr;
    const DimseMessage* message = nullptr;
    while (window.Next(pdu, message)) {
        if (pdu != nullptr) {
            if (report) report->Pdu(*pdu);
            if (dvt) dvt->Pdu(*pdu);
            if (mergeDpm != nullptr) mergeDpm->Pdu(*pdu);
        } else {
            if (report) report->Message(*message);
            if (dvt) dvt->Message(*message);
            if (mergeDpm != nullptr) mergeDpm->Message(*message);
        }
    }
    // The window belongs to the caller and outlives this call, so it must not keep a callback
    // holding the writer's pointer.
    window.WatchPdus(nullptr);
    if (report) report->End(association);
    if (mergeDpm != nullptr) mergeDpm->End();
}
