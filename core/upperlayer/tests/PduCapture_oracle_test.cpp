// Reads every PDU of loopback traffic recorded between DCMTK peers (tools/make_pdu_fixtures.sh)
// with the core's readers, compares the fields with tshark's DICOM dissector, and writes each
// association, reject, release and abort PDU back to the bytes it was read from.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/upperlayer/PDataTF.h"
#include "core/upperlayer/UpperLayerPdus.h"
#include "core/upperlayer/tests/PduTestSupport.h"
#include "testsupport/Oracle.h"

using namespace pdutest;

namespace {

using Fields = std::map<std::string, std::vector<std::string>>;

// The order of this list is also the order of tshark's output columns, and the names are the keys
// under which the walk files its own values. A name added here needs a matching entry in the walk,
// or the comparison fails wherever a capture contains that field.
const std::vector<std::string> kTsharkFields = {
    "dicom.pdu.type", "dicom.pdu.len", "dicom.assoc.ae.called", "dicom.assoc.ae.calling", "dicom.actx",
    "dicom.pctx.id", "dicom.pctx.result", "dicom.pctx.abss.syntax", "dicom.pctx.xfer.syntax", "dicom.max_pdu_len",
    "dicom.userinfo.uid", "dicom.userinfo.version", "dicom.userinfo.user_identify.type",
    "dicom.userinfo.user_identify.response_requested", "dicom.userinfo.user_identify.primary_field",
    "dicom.userinfo.user_identify.secondary_field", "dicom.assoc.reject.result", "dicom.assoc.reject.source",
    "dicom.assoc.reject.reason", "dicom.assoc.abort.source", "dicom.assoc.abort.reason", "dicom.pdv.len",
    "dicom.pdv.ctx", "dicom.pdv.flags"};

// Matches the text tshark prints for its hexadecimal fields, so 3 becomes "0x03". The values
// passed here are single bytes, which fit the array with the terminating zero.
std::string Hex(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02x", v);
    return t;
}

// "Name (1.2.3)" -> "1.2.3"; a bare UID stays.
std::string UidOf(const std::string& shown) {
    // The last opening parenthesis is used because the name may contain some itself. In "Name
    // (1.2.3)" it stands at index 5 of 12 characters, so 12 - 5 - 2 = 5 characters are taken from
    // index 6.
    const auto open = shown.rfind('(');
    if (!shown.empty() && shown.back() == ')' && open != std::string::npos) {
        return shown.substr(open + 1, shown.size() - open - 2);
    }
    return shown;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline reports no empty piece after a final separator, so it is added here. Otherwise a
    // line whose last columns are empty would come out too short and be skipped by the column
    // check. An empty string yields no parts at all.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// tshark's fields per direction (true = sent to the server).
std::map<bool, Fields> TsharkFields(const std::string& pcap, uint16_t port) {
    // The -d option makes tshark decode the recorded server port as DICOM whatever its number. All
    // occurrences of a field in a frame are printed, joined by "|". The source port comes first,
    // which shifts each listed field one column to the right.
    std::vector<std::string> argv = {"tshark", "-r", pcap, "-d", "tcp.port==" + std::to_string(port) + ",dicom",
                                     "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|", "-e", "tcp.srcport"};
    for (const auto& f : kTsharkFields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    const auto result = testsupport::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<bool, Fields> out;
    for (const auto& line : Split(result.out, '\n')) {
        const auto columns = Split(line, '\t');
        // Column 1 is the PDU type, so frames that carry no PDU, such as bare acknowledgements,
        // are dropped here. The empty piece after the last newline has no columns and goes the
        // same way.
        if (columns.size() < kTsharkFields.size() + 1 || columns[1].empty()) continue;
        // A frame whose source port is not the server's was sent by the client.
        const bool toServer = columns[0] != std::to_string(port);
        for (size_t i = 0; i < kTsharkFields.size(); ++i) {
            if (columns[i + 1].empty()) continue;
            // Values are appended frame by frame in capture order, which is the order in which the
            // walk meets them, so the lists can be compared element by element.
            for (auto& v : Split(columns[i + 1], '|')) {
                const std::string& name = kTsharkFields[i];
                const bool uid = name == "dicom.actx" || name == "dicom.pctx.abss.syntax" || name == "dicom.pctx.xfer.syntax";
                out[toServer][name].push_back(uid ? UidOf(v) : v);
            }
        }
    }
    return out;
}

// The fields use tshark's names and number formats, so both sides compare as plain text. The count
// labels failures, starting at 1 for the first PDU of a direction.
struct Walk {
    Fields fields;
    int pdus = 0;
    std::string failures;  // reader failures, diagnostics and write-back mismatches
};

std::string Str(const DcmUID& u) { return std::string(u.view()); }
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void AddUserInformation(Fields& f, const UserInformation& ui) {
    // An item that was not received must leave no entry, not a default value, because tshark
    // prints nothing for it.
    if (ui.MaximumLengthItem.Present) f["dicom.max_pdu_len"].push_back(std::to_string(ui.MaximumLengthItem.MaximumLength));
    if (ui.ImplementationClassItem.Present) f["dicom.userinfo.uid"].push_back(Str(ui.ImplementationClassItem.UID));
    if (ui.ImplementationVersionItem.Present) f["dicom.userinfo.version"].push_back(Str(ui.ImplementationVersionItem.Name));
    for (auto* n = ui.UserIdentityRequests.Head(); n; n = n->next) {
        f["dicom.userinfo.user_identify.type"].push_back(std::to_string(n->value.UserIdentityType));
        f["dicom.userinfo.user_identify.response_requested"].push_back(std::to_string(n->value.PositiveResponseRequested));
        f["dicom.userinfo.user_identify.primary_field"].push_back(Str(n->value.PrimaryField));
        // The secondary field is entered only when it has a length, so a request without one does
        // not add an empty string to the list.
        if (n->value.SecondaryFieldLength) f["dicom.userinfo.user_identify.secondary_field"].push_back(Str(n->value.SecondaryField));
    }
}

void AddAssociate(Fields& f, const AAssociatePdu& pdu) {
    // Taken by the fixed width of 16, so the padding of the titles is part of the comparison.
    f["dicom.assoc.ae.called"].push_back(std::string(pdu.CalledApTitle, 16));
    f["dicom.assoc.ae.calling"].push_back(std::string(pdu.CallingApTitle, 16));
    if (pdu.ApplicationContextItem.Present) f["dicom.actx"].push_back(Str(pdu.ApplicationContextItem.Name));
}

// Reads every PDU of one direction, checking each write-back against the bytes read.
Walk WalkStream(const Bytes& stream) {
    Walk w;
    auto buffer = BufferOver(stream);
    // One object serves the whole stream, so whatever state the P-DATA reader keeps carries over
    // from one PDU to the next.
    PDataTF pdata;
    while (buffer->GetAvailable() > 0) {
        // Remembered before the type byte is taken, so the slice compared further down covers the
        // complete PDU including its type.
        const uint64_t start = buffer->GetConsumedBytes();
        uint8_t type = 0;
        // The walk consumes the type byte itself to choose a reader, and each reader starts at the
        // byte after it.
        EXPECT_NE(0, buffer->Read(&type, 1));
        DcmDiagText diag;
        int32_t missing = 0;
        ByteSink sink;
        bool ok = true;
        bool written = true;
        ++w.pdus;
        w.fields["dicom.pdu.type"].push_back(Hex(type));
        Fields& f = w.fields;
        switch (type) {
            case 1: {
                AAssociateRQ rq;
                // The fields are filed even when the read fails, so a failure shows both in the
                // messages and in the field that differs. The result is judged once for all types
                // after the switch.
                ok = rq.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(rq.Length));
                AddAssociate(f, rq);
                for (auto* n = rq.PresentationContexts.Head(); n; n = n->next) {
                    f["dicom.pctx.id"].push_back(Hex(n->value.PresentationContextID));
                    f["dicom.pctx.abss.syntax"].push_back(Str(n->value.AbstractSyntaxItem.Name));
                    // The syntaxes of all contexts go into one flat list in reading order, the
                    // same shape tshark's joined column has.
                    for (auto* t = n->value.TransferSyntaxes.Head(); t; t = t->next) {
                        f["dicom.pctx.xfer.syntax"].push_back(Str(t->value.Name));
                    }
                }
                AddUserInformation(f, rq.UserInformationItem);
                rq.Write(sink);
                break;
            }
            case 2: {
                AAssociateAC ac;
                ok = ac.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(ac.Length));
                AddAssociate(f, ac);
                for (auto* n = ac.PresentationContexts.Head(); n; n = n->next) {
                    f["dicom.pctx.id"].push_back(Hex(n->value.PresentationContextID));
                    f["dicom.pctx.result"].push_back(Hex(n->value.Result));
                    if (n->value.TransferSyntaxItem.Present) {
                        f["dicom.pctx.xfer.syntax"].push_back(Str(n->value.TransferSyntaxItem.Name));
                    }
                }
                AddUserInformation(f, ac.UserInformationItem);
                ac.Write(sink);
                break;
            }
            case 3: {
                AAssociateRJ rj;
                ok = rj.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(rj.Length));
                f["dicom.assoc.reject.result"].push_back(std::to_string(rj.Result));
                f["dicom.assoc.reject.source"].push_back(std::to_string(rj.Source));
                f["dicom.assoc.reject.reason"].push_back(std::to_string(rj.Reason));
                rj.Write(sink);
                break;
            }
            case 4: {
                // One call per run of PDVs ending in a last fragment or at the PDU's end.
                const uint64_t bodyStart = buffer->GetConsumedBytes();
                bool first = true;
                uint32_t pduLength = 0;
                do {
                    // The bytes already waiting are noted first, because data from earlier runs of
                    // the same PDU is still in the buffer and must not be counted again.
                    const uint32_t before = pdata.Buffer.GetBytesAvailable();
                    if (pdata.Read(*buffer) != 0) {
                        ok = false;
                        break;
                    }
                    // After the first call the PDU length is what was consumed, less the 5 bytes
                    // of reserved byte and length field, plus what the reader says is left. If a
                    // PDU of 100 bytes has had 60 read, that is 65 - 5 + 40 = 100.
                    if (first) pduLength = static_cast<uint32_t>(buffer->GetConsumedBytes() - bodyStart) - 5 + pdata.Length;
                    first = false;
                    // The length of a PDV also covers its context ID and control header, one byte
                    // each, so a fragment of 58 data bytes counts as 60.
                    f["dicom.pdv.len"].push_back(std::to_string(pdata.Buffer.GetBytesAvailable() - before + 2));
                    f["dicom.pdv.ctx"].push_back(std::to_string(pdata.PresentationContextID));
                    f["dicom.pdv.flags"].push_back(Hex(pdata.MessageControlHeader));
                } while (pdata.Length > 0);
                f["dicom.pdu.len"].push_back(std::to_string(pduLength));
                // The fragments are not needed after counting, and dropping them keeps the buffer
                // from growing over the capture.
                static_cast<void>(pdata.Buffer.Skip(pdata.Buffer.GetBytesAvailable()));
                // Nothing was written to the sink for this type, so the comparison of bytes below
                // has to be left out.
                written = false;
                break;
            }
            case 5: {
                AReleaseRQ rq;
                ok = rq.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(rq.Length));
                rq.Write(sink);
                break;
            }
            case 6: {
                AReleaseRP rp;
                ok = rp.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(rp.Length));
                rp.Write(sink);
                break;
            }
            case 7: {
                AAbortRQ ab;
                ok = ab.Read(*buffer, &missing, true, &diag);
                f["dicom.pdu.len"].push_back(std::to_string(ab.Length));
                f["dicom.assoc.abort.source"].push_back(std::to_string(ab.Source));
                f["dicom.assoc.abort.reason"].push_back(std::to_string(ab.Reason));
                ab.Write(sink);
                break;
            }
            default:
                w.failures += "unexpected PDU type " + Hex(type) + "\n";
                // The walk ends here because no reader has moved past this PDU, so the position of
                // the next one is not known. The entry in the failures makes the test fail.
                return w;
        }
        // A PDU passes only if the reader succeeded, missed no bytes and had no remark to make, so
        // a tolerated oddity in a capture is reported too.
        if (!ok || missing != 0 || !diag.empty()) {
            w.failures += "PDU " + std::to_string(w.pdus) + " type " + Hex(type) + ": ok=" + std::to_string(ok) +
                          " missing=" + std::to_string(missing) + " " + diag.str() + "\n";
        }
        // Runs from the type byte to the point the reader reached. A reader that stops too early
        // or too late therefore shows up as a difference in size.
        const Bytes original(stream.begin() + static_cast<long long>(start),
                             stream.begin() + static_cast<long long>(buffer->GetConsumedBytes()));
        if (written && sink.bytes() != original) {
            w.failures += "PDU " + std::to_string(w.pdus) + " type " + Hex(type) + " written back differs (" +
                          std::to_string(sink.bytes().size()) + " vs " + std::to_string(original.size()) + " bytes)\n";
        }
    }
    return w;
}

// The parameter is the name of a capture in the data directory.
class PduCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(PduCapture, ReadersAgreeWithTsharkAndWritersReproduceTheBytes) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const auto pcap = testsupport::SourceDir() / "core/upperlayer/tests/data/pdus" / GetParam();
    const CapturedConnection c = ReadCapture(pcap);
    ASSERT_TRUE(c.ok) << pcap;
    ASSERT_FALSE(c.toServer.empty());

    auto expected = TsharkFields(pcap.string(), c.serverPort);
    // Both directions must have produced PDUs in tshark's output. This gives a clear failure when
    // the port mapping or the dissection did not work, ahead of a long list of differing fields.
    ASSERT_FALSE(expected[true]["dicom.pdu.type"].empty());
    ASSERT_FALSE(expected[false]["dicom.pdu.type"].empty());
    for (const bool toServer : {true, false}) {
        SCOPED_TRACE(toServer ? "requestor to acceptor" : "acceptor to requestor");
        const Walk w = WalkStream(toServer ? c.toServer : c.toClient);
        EXPECT_EQ(w.failures, "");
        for (const auto& name : kTsharkFields) {
            // A field the walk never met counts as an empty list, and so does one tshark did not
            // print, so a field found by only one side fails. The conditional yields a temporary
            // copy, which the reference keeps alive for the loop body.
            const auto& ours = w.fields.count(name) ? w.fields.at(name) : std::vector<std::string>{};
            EXPECT_EQ(ours, expected[toServer][name]) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, PduCapture,
                         ::testing::Values("echo.pcap", "reject.pcap", "abort.pcap", "user_identity.pcap",
                                           "fragmented.pcap"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // part from the dot on is cut: "user_identity.pcap" becomes
                             // "user_identity".
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
