// Shared by the captured-association tests: a loaded VR source, captures read into
// associations, and hand-built segment chains.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/StreamFiles.h"
#include "core/CDcmDictionary.h"
#include "testsupport/ByteBuilder.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmElemTree.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace captest {

// Loads the shipped dictionary once and registers it as the VR callback.
inline void LoadVRSource() {
    static bool loaded = false;
    if (loaded) return;
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    loaded = true;
}

// The text value of an element of a data set, trailing blanks and zero bytes removed; empty when absent.
inline std::string TextOf(DcmElemNode* set, uint16_t group, uint16_t element) {
    DcmElemNode* node = nullptr;
    if (DcmFindElemNode(set, nullptr, group, element, &node) != 0 || node->value == nullptr) return {};
    std::string s(reinterpret_cast<const char*>(node->value), node->valueLength);
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

// The lines of dcmdump's output that show the data set alone (file meta information and
// header comments left out), each ended by a line feed.
inline std::string DcmdumpDataSetLines(const std::string& dump) {
    std::istringstream lines(dump);
    std::string line;
    std::string out;
    bool inDataSet = false;
    while (std::getline(lines, line)) {
        if (line.rfind("# Dicom-Data-Set", 0) == 0) {
            inDataSet = true;
            continue;
        }
        if (inDataSet && line.rfind("# Used TransferSyntax", 0) != 0) out += line + "\n";
    }
    return out;
}

inline std::string AssocFixture(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name).string();
}

// Every connection of a capture file extracted into an association (null ones dropped).
struct ExtractedCapture {
    TcpConnectionArray connections;
    std::vector<CCapturedAssociation*> associations;
    std::string errors;

    ExtractedCapture() = default;
    ExtractedCapture(const ExtractedCapture&) = delete;
    ExtractedCapture& operator=(const ExtractedCapture&) = delete;
    ~ExtractedCapture() {
        for (CCapturedAssociation* a : associations) {
            DcmFreeMessageList(a->messages);
            FreePduList(&a->pdus);
            delete a;
        }
        FreeConnections(&connections);
    }

    void Load(const std::string& path, int skip = 0) {
        CaptureFormat format{};
        int64_t count = -1;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1) << text.str();
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, false, connections, text), 1)
            << text.str();
        for (TcpConnection* c : connections) {
            auto* a = new CCapturedAssociation;
            a->connection = c;
            ExtractAssociationMessages(a, errors, skip);
            if (a != nullptr) associations.push_back(a);
        }
    }
};

// Length and a hash of the bytes: short enough to read in a failure.
inline std::string Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return std::to_string(bytes.size()) + "/" + std::to_string(h);
}

// A PDU's bytes as they came on the wire; empty when they cannot be read.
inline std::string PduWire(const PduListNode& node) {
    int32_t length = 0;
    if (GetPduByteLength(&node.bytes, &length) != 0 || length <= 0) return {};
    std::string out(static_cast<size_t>(length), '\0');
    EXPECT_EQ(CopyPduBytes(&node.bytes, reinterpret_cast<uint8_t*>(out.data()), &length), 0);
    return out;
}

// A data set's tree as a window shows it: a line per node (depth, tag, VR, the lengths held, read
// and parsed, its value's bytes, short ones as they stand, and whether only its first bytes are
// held) with the reader's remarks on it.
inline std::string TreeText(const DcmElemNode* head, int depth = 0) {
    std::string out;
    char line[96];
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        std::snprintf(line, sizeof line, "%d (%04X,%04X) vr %04X held %u read %u parsed %d children %d", depth,
                      n->group, n->element, n->vr, n->valueLength, n->lengthField, n->parsedLength, n->hasChildren);
        out += line;
        if (n->value != nullptr) {
            const std::string value(reinterpret_cast<const char*>(n->value), n->valueLength);
            out += " value " + (value.size() <= 32 ? value : Digest(value));
            if (DcmIsSparseNodeValue(n->value)) out += " (its first bytes only)";
        }
        for (const DcmErrorRecord* r = n->errors; r != nullptr; r = r->next)
            out += std::string(" remark ") + r->fieldName + ": " + r->message;
        out += "\n";
        out += TreeText(n->children, depth + 1);
    }
    return out;
}

// A message's command set and data set as encoded again.
inline std::string MessageWire(const DimseMessage& message) {
    DcmVectorSink out;
    EXPECT_EQ(DcmExportCommandSet(message, out), DcmSuccess);
    EXPECT_EQ(DcmExportDataSet(message, out), DcmSuccess);
    out.Flush();
    return {out.bytes().begin(), out.bytes().end()};
}

// What a test compares of a unit: its kind, frames, times, receiver and bytes; a message's places,
// syntax, sets encoded again and its data set as a window shows it.
// The remarks of a record's reading as they stand, in their order: each field and text.
inline std::string RemarksText(const DcmErrorRecordList& remarks) {
    std::string out;
    for (const DcmErrorRecord* e = remarks.head(); e != nullptr; e = e->next)
        out += std::string(" [") + e->fieldName + ": " + e->message + "]";
    return out;
}

inline std::string UnitText(const PduListNode* pdu, const DimseMessage* message) {
    std::string out;
    if (pdu != nullptr) {
        out = "PDU " + std::to_string(pdu->pduType) + " frames " + std::to_string(pdu->firstFrame) + "-" +
              std::to_string(pdu->lastFrame) + " at " + std::to_string(pdu->firstSeconds) + "." +
              std::to_string(pdu->firstMicroseconds) + " to " + std::to_string(pdu->receiverPort) + " " +
              Digest(PduWire(*pdu));
        // The remarks of its reading, its own and each PDV's, which its rows show.
        if (pdu->record != nullptr) {
            out += " remarks" + RemarksText(pdu->record->diagnostics);
            if (const PDataPduRecord* data = pdu->AsPData()) {
                for (const PdvRecord* q = data->pdvs; q != nullptr; q = q->next) out += " pdv" + RemarksText(q->diagnostics);
            }
        }
        return out;
    }
    const DimseMessage& m = *message;
    out = "message " + std::to_string(m.commandField) + " frames " + std::to_string(m.firstFrame) + "-" +
          std::to_string(m.lastFrame) + " at " + std::to_string(m.firstSeconds) + "." +
          std::to_string(m.firstMicroseconds) + " to " + std::to_string(m.receiverPort) + " pdus " +
          std::to_string(m.firstPdu) + "-" + std::to_string(m.lastPdu) + " ts " +
          std::to_string(m.transferSyntaxIndex) + " sop " + std::to_string(m.sopClassIndex) + " cut " +
          std::to_string(m.dataSetCut) + " rq " + std::to_string(m.rqPdu != nullptr) + " ac " +
          std::to_string(m.acPdu != nullptr) + " fragments";
    for (int32_t p : m.fragmentPositions.Flat()) out += " " + std::to_string(p);
    // The remarks its command set's fragments carry (as their PDUs were read: against which
    // contexts). A data set keeps its values' stretches, not its fragments' records: the remarks of
    // its PDUs are in the PDU rows, which are compared on their own.
    const std::vector<const PdvRecord*> read = m.releasedCommandSet.Fragments();
    out += " remarks";
    for (const PdvRecord* f : read) out += " fragment" + RemarksText(f->diagnostics);
    out += " " + Digest(MessageWire(m));
    // Its data set as a window shows it: every node, value and remark (a set held with its values
    // shown, or none when it was let go).
    out += " shown " + std::to_string(m.dataSetValuesShown) + "\n" + TreeText(m.dataSet);
    return out;
}

// A folder of stream files read back as one association (Import Data's engine side).
struct ImportedFolder {
    std::unique_ptr<TcpConnection> connection;
    CCapturedAssociation* association = nullptr;
    std::string errors;

    explicit ImportedFolder(const std::filesystem::path& folder) {
        std::string failed;
        EXPECT_EQ(ImportStreamFolder(folder.string(), connection, failed), StreamImportStatus::Ok) << failed;
        if (connection == nullptr) return;
        association = new CCapturedAssociation;
        association->connection = connection.get();
        ExtractAssociationMessages(association, errors, 1);
    }
    ~ImportedFolder() {
        if (association == nullptr) return;
        association->connection = nullptr;
        DcmFreeMessageList(association->messages);
        FreePduList(&association->pdus);
        delete association;
    }
    ImportedFolder(const ImportedFolder&) = delete;
    ImportedFolder& operator=(const ImportedFolder&) = delete;
};

// Hand-built segment chains: each segment owns a copy of its payload.
class Chain {
public:
    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() { FreeSegmentChain(head_); }

    // Appends a segment with the payload at sequence number seq (the next one when -1).
    TcpSegment* Add(const std::vector<uint8_t>& payload, double frame, int64_t seq = -1, uint8_t flags = 0x18,
                    int32_t wireLength = -1) {
        auto* s = new TcpSegment;
        s->frameKey = frame;
        s->seconds = static_cast<uint32_t>(frame);
        s->microseconds = 0;
        s->seq = seq >= 0 ? static_cast<uint32_t>(seq) : next_;
        s->flags = flags;
        s->capturedLength = static_cast<int32_t>(payload.size());
        s->wireLength = wireLength >= 0 ? wireLength : s->capturedLength;
        s->bufferLength = s->capturedLength;
        if (!payload.empty()) {
            s->Own(capture::AllocateFrameBytes(payload.size()));
            std::copy(payload.begin(), payload.end(), s->OwnedBytes());
            s->SetPayload(s->stored);
        }
        next_ = s->seq + static_cast<uint32_t>(s->wireLength) + ((flags & 0x02) ? 1u : 0u);
        if (tail_ == nullptr) {
            head_ = s;
        } else {
            tail_->next = s;
        }
        tail_ = s;
        return s;
    }
    TcpSegment* head() const { return head_; }
    TcpSegment*& headRef() { return head_; }
    // The chain leaves this object (a connection takes it).
    TcpSegment* Release() {
        TcpSegment* h = head_;
        head_ = tail_ = nullptr;
        return h;
    }

private:
    TcpSegment* head_ = nullptr;
    TcpSegment* tail_ = nullptr;
    uint32_t next_ = 1000;
};

// Two hand-built chains as one connection, requestor port 3000 to acceptor port 104; the
// connection takes the chains.
inline void ConnectChains(TcpConnection& connection, Chain& requestor, Chain& acceptor, const Ipv4Address& from,
                          const Ipv4Address& to) {
    connection.requestorIp = from;
    connection.acceptorIp = to;
    connection.requestorPort = 3000;
    connection.acceptorPort = 104;
    connection.requestorChain = requestor.Release();
    connection.acceptorChain = acceptor.Release();
}

// Big-endian byte builder for PDUs.
using PduBytes = testsupport::WireBytes;

inline std::vector<uint8_t> ReleaseRQ() { return PduBytes().U8(5).U8(0).U32(4).U32(0).data(); }
inline std::vector<uint8_t> ReleaseRP() { return PduBytes().U8(6).U8(0).U32(4).U32(0).data(); }

// A P-DATA-TF with the given PDVs (context ID, control header, value).
struct Pdv {
    uint8_t context;
    uint8_t header;
    std::vector<uint8_t> value;
};
inline std::vector<uint8_t> PData(const std::vector<Pdv>& pdvs) {
    PduBytes body;
    for (const Pdv& p : pdvs) body.U32(static_cast<uint32_t>(p.value.size() + 2)).U8(p.context).U8(p.header).Raw(p.value);
    return PduBytes().U8(4).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data()).data();
}

// A PDU list node made by hand: a P-DATA-TF holding the PDVs (type 4), or a fixed-length PDU
// of another type, received by `to`:`port` in frame `frame`.
inline PduListNode* NewPduNode(const Ipv4Address& to, uint16_t port, const std::vector<Pdv>& pdvs, double frame,
                               uint8_t type = 4) {
    auto* node = new PduListNode;
    node->pduType = type;
    node->receiverIp = to;
    node->receiverPort = port;
    node->firstFrame = node->lastFrame = frame;
    if (type != 4) {
        node->record = std::make_unique<FixedPduRecord>(type);
        return node;
    }
    auto record = std::make_unique<PDataPduRecord>();
    PdvRecord** slot = &record->pdvs;
    for (const Pdv& p : pdvs) {
        auto* pdv = new PdvRecord;
        pdv->contextId = p.context;
        pdv->messageHeader = p.header;
        pdv->itemLength = static_cast<uint32_t>(p.value.size() + 2);
        pdv->valueLength = static_cast<uint32_t>(p.value.size());
        if (!p.value.empty()) {
            pdv->value.reset(new uint8_t[p.value.size()]);
            std::copy(p.value.begin(), p.value.end(), pdv->value.get());
        }
        *slot = pdv;
        slot = &pdv->next;
    }
    node->record = std::move(record);
    return node;
}

// Little-endian implicit VR element.
inline std::vector<uint8_t> ImplicitElement(uint16_t g, uint16_t e, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(e),
                                static_cast<uint8_t>(e >> 8)};
    const auto n = static_cast<uint32_t>(value.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// Little-endian explicit VR element with a 2-byte length.
inline std::vector<uint8_t> ExplicitShortElement(uint16_t g, uint16_t e, const char* vr, const std::vector<uint8_t>& value) {
    const auto n = static_cast<uint16_t>(value.size());
    std::vector<uint8_t> out = {static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(e),
                                static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1]),
                                static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline std::vector<uint8_t> U16Value(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline std::vector<uint8_t> TextValue(std::string s) {
    if (s.size() % 2) s.push_back('\0');
    return {s.begin(), s.end()};
}
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A command set: command field and message ID (or the ID responded to for a response).
inline std::vector<uint8_t> Command(uint16_t field, uint16_t id, const std::string& sopClass = "1.2.840.10008.1.1") {
    const bool response = (field & 0x8000) != 0;
    return Concat({ImplicitElement(0x0000, 0x0002, TextValue(sopClass)), ImplicitElement(0x0000, 0x0100, U16Value(field)),
                   ImplicitElement(0x0000, response ? 0x0120 : 0x0110, U16Value(id)),
                   ImplicitElement(0x0000, 0x0800, U16Value(0x0101))});
}

inline const std::map<std::string, uint16_t> kCommandFields = {
    {"C-STORE-RQ", 0x0001}, {"C-STORE-RSP", 0x8001}, {"C-FIND-RQ", 0x0020},
    {"C-FIND-RSP", 0x8020}, {"C-ECHO-RQ", 0x0030},   {"C-ECHO-RSP", 0x8030},
};

using CommandRow = std::pair<uint16_t, uint16_t>;  // command field, message ID (or ID responded to)

// tshark's DIMSE commands of each association of a capture whose DICOM port is port (by TCP
// stream index, in order).
inline std::vector<std::vector<CommandRow>> TsharkCommands(const std::string& file, uint16_t port) {
    auto r = testsupport::Run({"tshark", "-r", file, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-Y",
                               "dicom", "-V"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<CommandRow>> out;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex stream(R"(\[Stream index: (\d+)\])");
    const std::regex field(R"(\(0000,0100\)\s+\d+ Command Field\s+(\S+))");
    const std::regex id(R"(\(0000,01(10|20)\)\s+\d+ Message ID[A-Za-z ]*?\s+(\d+)\s*$)");
    size_t current = 0;
    uint16_t pendingField = 0;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, stream)) {
            current = std::stoul(m[1]);
            if (out.size() <= current) out.resize(current + 1);
        } else if (std::regex_search(line, m, field)) {
            const auto it = kCommandFields.find(m[1]);
            EXPECT_NE(it, kCommandFields.end()) << line;
            pendingField = it == kCommandFields.end() ? 0 : it->second;
        } else if (std::regex_search(line, m, id)) {
            out[current].emplace_back(pendingField, static_cast<uint16_t>(std::stoul(m[2])));
        }
    }
    return out;
}

// A 16-bit command element, 0xFFFF when missing.
inline uint16_t U16Of(DcmElemNode* set, uint16_t element) {
    DcmElemNode* node = nullptr;
    if (DcmFindElemNode(set, nullptr, 0x0000, element, &node) != 0 || node->valueLength < 2) return 0xFFFF;
    return static_cast<uint16_t>(node->value[0] | (node->value[1] << 8));
}

}  // namespace captest
