#include "analyser/capture/CapturedExport.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmDataSetWriter.h"
#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/DcmMemoryBuffer.h"

namespace {

bool SameReceiver(const DimseMessage& m, const PduListNode* node) {
    return node != nullptr && node->receiverIp == m.receiverIp && node->receiverPort == m.receiverPort;
}

// The implementation class UID and version name of the association PDU the message travels
// with: the RQ's when it goes the RQ's way, the AC's when it goes the AC's way.
void ChooseImplementation(const DimseMessage& m, std::string& classUid, std::string& version) {
    classUid.clear();
    version.clear();
    const AssociatePduRecord* rq = m.rqPdu != nullptr ? m.rqPdu->AsAssociate() : nullptr;
    const AssociatePduRecord* ac = m.acPdu != nullptr ? m.acPdu->AsAssociate() : nullptr;
    const AssociatePduRecord* with = nullptr;
    if (rq != nullptr && SameReceiver(m, m.rqPdu)) {
        with = rq;
    } else if (ac != nullptr && SameReceiver(m, m.acPdu)) {
        with = ac;
    }
    if (with == nullptr) return;
    const UserInformationRecord& ui = with->userInformation;
    if (ui.implementationClass.present) classUid = ui.implementationClass.uid;
    if (ui.implementationVersion.present) version = ui.implementationVersion.name;
}

bool Before(int32_t pduA, int32_t pdvA, int32_t pduB, int32_t pdvB) {
    return pduA < pduB || (pduA == pduB && pdvA <= pdvB);
}

int WriteSet(const DcmElemNode* nodes, bool implicitVR, DcmByteOrder order, DcmBuffer& output, int32_t command,
             uint8_t contextId) {
    if (nodes == nullptr) return DcmSuccess;
    DcmMemoryBuffer encoded;
    encoded.SetOutputByteOrder(order);
    const int rc = implicitVR ? DcmWriteImplicit(nodes, &encoded) : DcmWriteExplicit(nodes, &encoded);
    if (rc != DcmSuccess) return rc;
    DcmWritePDataPdus(encoded, output, command, contextId);
    return DcmSuccess;
}

// A data set whose transfer syntax compresses the whole set: the tree holds no faithful copy
// of it, so it cannot be written back from the tree.
bool DeflatedTransferSyntax(const DimseMessage& m, const char* fallback) {
    const char* uid = m.transferSyntaxIndex < 0 ? fallback : DcmUidTextOf(m.transferSyntaxIndex);
    if (uid == nullptr) return false;
    const std::string text(uid);
    return text == "1.2.840.10008.1.2.1.99" || text == "1.2.840.10008.1.2.4.95";
}

int SaveMessageAsFile(const char* path, const PduListNode* pdus, const DimseMessage* message, const char* sourceAeTitle,
                      bool fromTree) {
    if (message == nullptr || path == nullptr || path[0] == '\0') return DcmDataInputError;
    const DimseMessage& m = *message;

    // The transfer syntax: a table index, or the accepted context's UID in the captured AC.
    char fallback[kFlatUidChars + 1] = {};
    if (m.transferSyntaxIndex < 0) {
        const AssociatePduRecord* ac = m.acPdu != nullptr ? m.acPdu->AsAssociate() : nullptr;
        if (GetAcceptedTransferSyntax(ac, m.contextId, fallback) != DcmSuccess) return DcmTransferSyntaxError;
    }
    if (fromTree && DeflatedTransferSyntax(m, fallback)) return DcmTransferSyntaxError;
    std::string classUid;
    std::string version;
    ChooseImplementation(m, classUid, version);
    if (classUid.empty()) classUid = ImplementationClassUID;

    DcmElemNodeList meta;
    if (DcmBuildCapturedMeta(m.dataSet, m.transferSyntaxIndex, sourceAeTitle, &meta.head(), fallback,
                             classUid.c_str(), version.empty() ? nullptr : version.c_str()) != 1) {
        return DcmTransferSyntaxError;
    }
    DcmVectorSink encoded;
    encoded.SetOutputByteOrder(DcmLittleEndian);
    if (int rc = DcmWriteExplicit(meta.head(), &encoded); rc != DcmSuccess) return rc;
    encoded.Flush();

    static const std::array<uint8_t, 132> kPreamble = [] {
        std::array<uint8_t, 132> bytes{};
        std::memcpy(bytes.data() + 128, "DICM", 4);
        return bytes;
    }();
    std::vector<DcmBytePiece> pieces = {{kPreamble.data(), kPreamble.size()},
                                        {encoded.bytes().data(), encoded.bytes().size()}};

    if (fromTree) {
        // The data set as it stands now, edits included, in the message's encoding, with every
        // value whole.
        const DimseWholeValues whole(const_cast<DimseMessage&>(m));
        if (!whole.Filled()) return DcmRawToElemListError;
        const int32_t t = m.transferSyntaxIndex;
        DcmVectorSink dataSet;
        dataSet.SetOutputByteOrder(t == 4 ? DcmBigEndian : DcmLittleEndian);
        if (m.dataSet != nullptr) {
            const int rc = t == 2 ? DcmWriteImplicit(m.dataSet, &dataSet) : DcmWriteExplicit(m.dataSet, &dataSet);
            if (rc != DcmSuccess) return rc;
        }
        dataSet.Flush();
        pieces.push_back({dataSet.bytes().data(), dataSet.bytes().size()});
        return DcmWriteWholeFile(path, pieces);
    }

    int32_t number = 0;
    for (const PduListNode* node = pdus; node != nullptr && number <= m.lastPdu; node = node->next, ++number) {
        if (number < m.firstPdu || !SameReceiver(m, node)) continue;
        const PDataPduRecord* data = node->AsPData();
        if (data == nullptr) continue;
        int32_t k = 0;
        for (const PdvRecord* pdv = data->pdvs; pdv != nullptr; pdv = pdv->next, ++k) {
            if (!Before(m.firstPdu, m.firstPdv, number, k) || !Before(number, k, m.lastPdu, m.lastPdv)) continue;
            if (pdv->IsCommand()) continue;
            pdv->ForEachValuePiece([&](const uint8_t* data, uint32_t length) { pieces.push_back({data, length}); });
        }
    }
    const int written = DcmWriteWholeFile(path, pieces);
    // The data set's bytes in a capture file mapping were read only for this file.
    CapturedBytesRelease release;
    for (size_t i = 2; i < pieces.size(); ++i) release.Add(pieces[i].data, pieces[i].size);
    return written;
}

}  // namespace

int DcmSaveMessageAsFile(const char* path, const PduListNode* pdus, const DimseMessage* message,
                         const char* sourceAeTitle) {
    return SaveMessageAsFile(path, pdus, message, sourceAeTitle, false);
}

int DcmSaveEditedMessageAsFile(const char* path, const PduListNode* pdus, const DimseMessage* message,
                               const char* sourceAeTitle) {
    return SaveMessageAsFile(path, pdus, message, sourceAeTitle, true);
}

int DcmExportPdu(const PduListNode* node, const char* path) {
    if (node == nullptr) return DcmDataInputError;
    DcmVectorSink out;
    out.SetOutputByteOrder(DcmBigEndian);
    if (node->record != nullptr) {
        switch (node->pduType) {
            case 1:
                WriteAssociateRQRecord(*node->AsAssociate(), out);
                break;
            case 2:
                WriteAssociateACRecord(*node->AsAssociate(), out);
                break;
            case 3:
            case 7:
                WriteRejectAbortRecord(*node->AsFixed(), out);
                break;
            case 4:
                WritePDataRecord(*node->AsPData(), out);
                break;
            case 5:
            case 6:
                WriteReleaseRecord(*node->AsFixed(), out);
                break;
            default:
                break;
        }
    }
    out.Flush();
    return DcmWriteWholeFile(path, out.bytes());
}

int DcmExportCommandSet(const DimseMessage& message, DcmBuffer& output) {
    const DimseCommandSetReload command(message);
    return WriteSet(message.commandSet, true, DcmLittleEndian, output, 1, message.contextId);
}

int DcmExportDataSet(const DimseMessage& message, DcmBuffer& output) {
    const DimseWholeValues whole(const_cast<DimseMessage&>(message));
    if (!whole.Filled()) return DcmRawToElemListError;
    const int32_t t = message.transferSyntaxIndex;
    return WriteSet(message.dataSet, t == 2, t == 4 ? DcmBigEndian : DcmLittleEndian, output, 0, message.contextId);
}

int DcmExportMessage(const DimseMessage* message, const char* path) {
    if (message == nullptr) return DcmDataInputError;
    DcmVectorSink out;
    if (int rc = DcmExportCommandSet(*message, out); rc != DcmSuccess) return rc;
    if (int rc = DcmExportDataSet(*message, out); rc != DcmSuccess) return rc;
    out.Flush();
    return DcmWriteWholeFile(path, out.bytes());
}
