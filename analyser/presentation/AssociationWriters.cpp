/*
 * Turns each unit of an association, a PDU or a DIMSE message, into a short-lived presenter and
 * has it write the text of one of three modes. The walk over whole lists and the unit-at-a-time
 * class share one internal writer, which drops units the mode has no use for, builds the
 * presenter, sets its time options and calls the write method of the mode. Who sent a unit is
 * derived by comparing its receiver with the acceptor's endpoint. The context must begin the
 * association before the first unit is written, and messages appear only once a presenter factory
 * is registered.
 */
#include "analyser/presentation/AssociationWriters.h"

#include <atomic>
#include <memory>

#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociationUnits.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/PresentationState.h"

namespace {

// Atomic, so a registration on one thread and a write on another do not race. While it is null,
// WriteMessage returns without output.
std::atomic<DimseMessagePresenterFactory> g_messagePresenterFactory{nullptr};

// Address and port must both match: with both peers on one host, ports 104 and 2000 are all that
// tells the two directions apart.
bool SamePeer(const Ipv4Address& ip, uint16_t port, const Ipv4Address& otherIp, uint16_t otherPort) {
    return ip == otherIp && port == otherPort;
}

// Serves one association, since the acceptor's endpoint is fixed when it is made. The files are
// borrowed: mode 1 dereferences both and mode 2 the first, so they must be set for those modes;
// mode 0 touches neither.
class AssociationWriter {
public:
    AssociationWriter(PresentationState& presentation, const Ipv4Address& acceptorIp, uint16_t acceptorPort,
                      int32_t showTimes, int32_t timeFormat, int32_t mode, PeerOutputFile* fileA, PeerOutputFile* fileB)
        : presentation_(presentation),
          acceptorIp_(acceptorIp),
          acceptorPort_(acceptorPort),
          showTimes_(showTimes),
          timeFormat_(timeFormat),
          mode_(mode),
          fileA_(fileA),
          fileB_(fileB) {}

    void WritePdu(const PduListNode& node) {
        // The filter comes before the presenter is made, so a unit the mode ignores costs only the
        // comparison.
        if (node.record == nullptr || !Wanted(node.receiverIp, node.receiverPort)) return;
        std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
            presentation_, node.record.get(), node.pduType, SentByRequestor(node.receiverIp, node.receiverPort), node.firstFrame,
            node.lastFrame, node.firstSeconds, node.firstMicroseconds, node.lastSeconds, node.lastMicroseconds,
            &node.bytes));
        if (presenter == nullptr) return;
        Present(*presenter, node.receiverIp, node.receiverPort);
        // Comes after Present, because the presenter was given these bytes to write from.
        ReleasePduBytes(&node.bytes, passed_);
    }

    void WriteMessage(const DimseMessage& message) {
        // Checked before the data set is reloaded, so nothing is read again for a message this
        // mode would not write.
        if (!Wanted(message.receiverIp, message.receiverPort)) return;
        // Loaded once into a local, so the null test and the call below use the same pointer even
        // if another factory is registered in between.
        const DimseMessagePresenterFactory factory = g_messagePresenterFactory.load();
        if (factory == nullptr) return;
        // A data set let go after assembly is read again for this presenter only, and freed
        // after it. The message list is its association's own (the callers pass it as const).
        // The report and MergeDPM show long binary values by their first bytes; a DVT script
        // writes them whole to its side files.
        const DimseDataSetReload dataSet(const_cast<DimseMessage&>(message),
                                         mode_ == kWriteDvt ? DimseDataSetReload::Values::Whole
                                                            : DimseDataSetReload::Values::Shown);
        // Declared after dataSet and therefore destroyed before it: the presenter never outlives
        // the reloaded data set.
        std::unique_ptr<CPresenter> presenter(
            factory(presentation_, message, SentByRequestor(message.receiverIp, message.receiverPort)));
        if (presenter == nullptr) return;
        Present(*presenter, message.receiverIp, message.receiverPort);
    }

private:
    int32_t SentByRequestor(const Ipv4Address& ip, uint16_t port) const {
        return SamePeer(ip, port, acceptorIp_, acceptorPort_) ? 1 : 0;
    }

    // Whether this mode writes anything for a unit with that receiver.
    bool Wanted(const Ipv4Address& ip, uint16_t port) const {
        switch (mode_) {
        case kWriteReport: return true;
        case kWriteDvt:
            return SamePeer(ip, port, fileA_->address, fileA_->port) ||
                   SamePeer(ip, port, fileB_->address, fileB_->port);
        // Only one direction passes, so a caller who wants both sides needs two passes or two
        // writers with different peers.
        case kWriteMergeDpm: return SamePeer(ip, port, fileA_->address, fileA_->port);
        default: return false;
        }
    }

    void Present(CPresenter& presenter, const Ipv4Address& ip, uint16_t port) {
        presenter.SetShowTimes(showTimes_);
        presenter.SetTimeFormat(timeFormat_);
        switch (mode_) {
        case kWriteReport: presenter.WriteReport(); break;
        case kWriteDvt:
            // The sender's script gets the SEND block, the receiver's the RECEIVE block.
            if (SamePeer(ip, port, fileA_->address, fileA_->port)) {
                // The sender's file goes first. A unit received by A's peer was sent by B's, so
                // B's file leads here and A's leads in the other branch.
                presenter.WriteDvtScript(fileB_->file, fileA_->file);
            } else if (SamePeer(ip, port, fileB_->address, fileB_->port)) {
                presenter.WriteDvtScript(fileA_->file, fileB_->file);
            }
            break;
        case kWriteMergeDpm:
            if (SamePeer(ip, port, fileA_->address, fileA_->port)) presenter.WriteMergeDpmMessageInfo(fileA_->file);
            break;
        default: break;
        }
    }

    PresentationState& presentation_;
    Ipv4Address acceptorIp_;
    uint16_t acceptorPort_;
    int32_t showTimes_;
    int32_t timeFormat_;
    int32_t mode_;
    PeerOutputFile* fileA_;
    PeerOutputFile* fileB_;
    // What the presenters read of the capture file is given back as the walk passes it.
    CapturedBytesRelease passed_{kCapturedReleaseStep};
};

}  // namespace

// Gives the class nested in the header a body without the header naming the file-local writer; the
// constructors are inherited unchanged.
class AssociationUnitWriter::Writer : public AssociationWriter {
public:
    using AssociationWriter::AssociationWriter;
};

AssociationUnitWriter::AssociationUnitWriter(PresentationState& presentation, const Ipv4Address& acceptorIp,
                                             uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat,
                                             int32_t mode, PeerOutputFile* fileA, PeerOutputFile* fileB)
    : writer_(std::make_unique<Writer>(presentation, acceptorIp, acceptorPort, showTimes, timeFormat, mode, fileA,
                                       fileB)) {
    // Runs once per object, so each association needs its own writer, made before its first unit
    // is given.
    presentation.BeginAssociation();
}

// Defaulted here, where Writer is complete, as the unique_ptr needs to delete it.
AssociationUnitWriter::~AssociationUnitWriter() = default;

void AssociationUnitWriter::Pdu(const PduListNode& node) { writer_->WritePdu(node); }

void AssociationUnitWriter::Message(const DimseMessage& message) { writer_->WriteMessage(message); }

void SetDimseMessagePresenterFactory(DimseMessagePresenterFactory factory) { g_messagePresenterFactory = factory; }

int32_t WriteAssociationMessages(PresentationState& presentation, const PduListNode* pdus, const DimseMessage* messages, const Ipv4Address& acceptorIp,
                                 uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat, int32_t mode,
                                 PeerOutputFile* fileA, PeerOutputFile* fileB) {
    // These checks come before BeginAssociation, so a refused call leaves the context as it was.
    // The mode is returned whether or not anything was written.
    if (mode == kWriteDvt && (fileA == nullptr || fileB == nullptr)) return mode;
    if (mode == kWriteMergeDpm && fileA == nullptr) return mode;
    if (mode != kWriteReport && mode != kWriteDvt && mode != kWriteMergeDpm) return mode;
    // Messages are reached through the PDUs that carry them, so without PDUs there is nothing to
    // walk.
    if (pdus == nullptr) return mode;

    // An accept never borrows the proposed syntaxes of another association.
    presentation.BeginAssociation();

    AssociationWriter writer(presentation, acceptorIp, acceptorPort, showTimes, timeFormat, mode, fileA, fileB);
    ForEachAssociationUnit(
        pdus, messages, [&writer](const PduListNode& node) { writer.WritePdu(node); },
        [&writer](const DimseMessage& message) { writer.WriteMessage(message); });
    return mode;
}

void WritePduReport(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes,
                    int32_t timeFormat) {
    if (pdus == nullptr) return;
    presentation.BeginAssociation();
    // Report mode uses no peer files, hence the two nulls.
    AssociationWriter writer(presentation, acceptorIp, acceptorPort, showTimes, timeFormat, kWriteReport, nullptr, nullptr);
    for (const PduListNode* node = pdus; node != nullptr; node = node->next) writer.WritePdu(*node);
}
