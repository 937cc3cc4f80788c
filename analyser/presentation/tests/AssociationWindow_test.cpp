// The batch's window over a long association: its report, its DVT scripts and its MergeDPM text,
// written from one walk, are those of the association extracted whole, byte for byte, with the
// same remarks and roles, while it holds a few PDUs at a time. Each row breaks the key of letting
// a PDU go, or the key of a unit's place in an output (its place in the whole lists, never when
// the walk met it), in its own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/presentation/AssociationReport.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/BatchMergeDpm.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/CUnicodeStdioFile.h"
#include "analyser/presentation/PresentationState.h"
#include "analyser/presentation/WindowedAssociation.h"
#include "testsupport/Oracle.h"

using namespace captest;

namespace {

const Ipv4Address kRequestor = {10, 0, 0, 1};
const Ipv4Address kAcceptor = {10, 0, 0, 2};

// An A-ASSOCIATE-AC accepting context 1 in implicit little endian, with an SCP/SCU role
// selection for verification when asked.
std::vector<uint8_t> VerificationAssociateAc(bool roles = false) {
    PduBytes items;
    items.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    PduBytes context;
    context.U8(1).U8(0).U8(0).U8(0).TextItem(0x40, "1.2.840.10008.1.2");
    items.U8(0x21).U8(0).U16(static_cast<uint32_t>(context.data().size())).Raw(context.data());
    PduBytes user;
    user.U8(0x51).U8(0).U16(4).U32(16384);
    if (roles) {
        const std::string uid = "1.2.840.10008.1.1";
        user.U8(0x54).U8(0).U16(static_cast<uint32_t>(uid.size() + 4)).U16(static_cast<uint32_t>(uid.size())).Raw(uid);
        user.U8(1).U8(1);
    }
    items.U8(0x50).U8(0).U16(static_cast<uint32_t>(user.data().size())).Raw(user.data());
    PduBytes body;
    body.U16(1).U16(0).Raw("ANY-SCP         ").Raw("SCRIPTED        ").Fill(32).Raw(items.data());
    return PduBytes().U8(2).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data()).data();
}

std::vector<uint8_t> Abort() { return PduBytes().U8(7).U8(0).U32(4).U32(0).data(); }
std::vector<uint8_t> Reject() { return PduBytes().U8(3).U8(0).U32(4).U8(0).U8(1).U8(1).U8(7).data(); }

// A C-STORE-RQ command set announcing a data set, and a data set of a few text elements.
std::vector<uint8_t> StoreCommand(uint16_t id) {
    return Concat({ImplicitElement(0x0000, 0x0002, TextValue("1.2.840.10008.5.1.4.1.1.7")),
                   ImplicitElement(0x0000, 0x0100, U16Value(0x0001)), ImplicitElement(0x0000, 0x0110, U16Value(id)),
                   ImplicitElement(0x0000, 0x0800, U16Value(0x0000)),
                   ImplicitElement(0x0000, 0x1000, TextValue("1.2.3.4.5.6." + std::to_string(id)))});
}
std::vector<uint8_t> DataSet() {
    return Concat({ImplicitElement(0x0010, 0x0010, TextValue("DOE^JOHN")),
                   ImplicitElement(0x0010, 0x0020, TextValue("ID-0042")),
                   ImplicitElement(0x0020, 0x000D, TextValue("1.2.3.4.5.6.7.8"))});
}
std::vector<uint8_t> Part(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A data set of one OB value of `size` bytes, no two neighbouring bytes alike, so that a byte
// read from the wrong place or order shows in the value file the DVT script names.
std::vector<uint8_t> LongDataSet(size_t size) {
    std::vector<uint8_t> value(size);
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return ImplicitElement(0x7FE0, 0x0010, value);
}
// The set in P-DATA-TF PDUs of one fragment of at most `step` bytes each, the last one marked last
// unless `last` is false.
std::vector<std::vector<uint8_t>> DataPdus(const std::vector<uint8_t>& set, size_t step, bool last = true) {
    std::vector<std::vector<uint8_t>> pdus;
    for (size_t at = 0; at < set.size(); at += step) {
        const size_t end = std::min(set.size(), at + step);
        pdus.push_back(PData({{1, static_cast<uint8_t>(last && end == set.size() ? 2 : 0),
                               std::vector<uint8_t>(set.begin() + static_cast<std::ptrdiff_t>(at),
                                                    set.begin() + static_cast<std::ptrdiff_t>(end))}}));
    }
    return pdus;
}

constexpr uint8_t kCommandLast = 3;
constexpr uint8_t kData = 0;
constexpr uint8_t kDataLast = 2;

// The outputs and the state an association's extraction leaves.
struct Outcome {
    bool found = false;
    std::string report;
    std::string dvtAcceptor;
    std::string dvtRequestor;
    std::string dvtValues;  // the value files the scripts name: each name and its bytes
    std::string mergeDpm;
    std::string errors;
    Ipv4Address requestor{};
    bool windowed = false;
    uint64_t mostHeld = 0;
    uint64_t writtenOut = 0;
};

using Recipe = std::function<void(Chain& requestor, Chain& acceptor)>;

// What a windowed read gives is what the whole-list pass gives: the report, the DVT scripts and
// their value files, the MergeDPM file, the remarks and the requestor.
void ExpectTheSameOutputs(const Outcome& window, const Outcome& whole) {
    EXPECT_TRUE(window.report == whole.report) << "the reports differ";
    EXPECT_EQ(window.dvtAcceptor, whole.dvtAcceptor);
    EXPECT_EQ(window.dvtRequestor, whole.dvtRequestor);
    EXPECT_EQ(window.dvtValues, whole.dvtValues);
    EXPECT_EQ(window.mergeDpm, whole.mergeDpm);
    EXPECT_EQ(window.errors, whole.errors);
    EXPECT_EQ(window.requestor, whole.requestor);
}

// What a window shows of an association, each unit by its place in the whole lists.
struct ShownUnits {
    std::map<std::pair<int32_t, int32_t>, std::string> messages;  // by the first fragment's PDU and PDV
    std::map<int32_t, std::string> pdus;  // a PDU unit by its place (of the whole lists: every PDU)
    uint64_t writtenOut = 0;
};

class AssociationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadVRSource();
        RegisterDimseMessagePresenter();
    }
    void TearDown() override { SetDimseMessagePresenterFactory(nullptr); }

    // The association a recipe makes, beside the connection it points into.
    struct Made {
        std::unique_ptr<TcpConnection> connection;
        std::unique_ptr<CCapturedAssociation> association;
    };
    static Made Make(const Recipe& recipe, DataSetKeeping keeping) {
        Chain requestor, acceptor;
        recipe(requestor, acceptor);
        Made made{std::make_unique<TcpConnection>(), std::make_unique<CCapturedAssociation>()};
        ConnectChains(*made.connection, requestor, acceptor, kRequestor, kAcceptor);
        made.association->connection = made.connection.get();
        made.association->dataSetKeeping = keeping;
        return made;
    }
    // Its lists made whole, as the batch makes them without a window.
    static void ExtractWhole(std::unique_ptr<CCapturedAssociation>& association) {
        CCapturedAssociation* raw = association.release();
        std::string errors;
        ExtractAssociationMessages(raw, errors, 0);
        association.reset(raw);
    }

    // The association the recipe makes, extracted whole (window false) or through a window.
    // writeOutFrom: the window's (WriteOutFrom).
    static Outcome Run(const Recipe& recipe, bool window, uint64_t writeOutFrom = AssociationWindow::kWriteOutFrom) {
        Made made = Make(recipe, DataSetKeeping::Release);
        std::unique_ptr<CCapturedAssociation>& association = made.association;

        PresentationState presentation;
        // The value files are numbered in their folder from 1 on.
        const testsupport::TempDir values;
        presentation.dvtValueFolder = values.path().string();
        CUnicodeMemoryFile file;
        // The scripts and the MergeDPM text are written aside as the batch writes its parts.
        PeerOutputFile dvtAcceptor, dvtRequestor, mergeDpm;
        for (PeerOutputFile* f : {&dvtAcceptor, &dvtRequestor, &mergeDpm}) EXPECT_TRUE(f->file.OpenTemporary());
        MergeDpmWriter mergeDpmWriter(presentation, mergeDpm);
        EXPECT_TRUE(mergeDpmWriter.Open());
        Outcome out;
        std::unique_ptr<AssociationWindow> windowed;
        if (window) {
            windowed = std::make_unique<AssociationWindow>(association, nullptr);
            windowed->WriteOutFrom(writeOutFrom);
            if (windowed->Begin() == AssociationWindow::Start::Whole) windowed.reset();
        } else {
            ExtractWhole(association);
        }
        if (association != nullptr && association->connection != nullptr) {
            const TcpConnection& c = *association->connection;
            dvtAcceptor.address = c.acceptorIp;
            dvtAcceptor.port = c.acceptorPort;
            dvtRequestor.address = c.requestorIp;
            dvtRequestor.port = c.requestorPort;
        }
        if (windowed != nullptr) {
            out.found = out.windowed = true;
            WindowedWriters writers;
            writers.report = &file;
            writers.dvtAcceptor = &dvtAcceptor;
            writers.dvtRequestor = &dvtRequestor;
            writers.mergeDpm = &mergeDpmWriter;
            WriteWindowedAssociation(presentation, *association, *windowed, writers, 0);
            out.mostHeld = windowed->MostPdusHeld();
            out.writtenOut = windowed->PdusWrittenOut();
        } else if (association != nullptr && association->pdus != nullptr) {
            out.found = true;
            // As the batch writes the lists whole: one context, one output after another.
            WriteAssociationReport(presentation, file, *association, 0);
            WriteMergeDpmUserInfo(presentation, mergeDpm, *association);
            const TcpConnection& c = *association->connection;
            WriteAssociationMessages(presentation, association->pdus, association->messages, c.acceptorIp,
                                     c.acceptorPort, 1, 0, kWriteDvt, &dvtAcceptor, &dvtRequestor);
        }
        out.report = file.Take();
        for (auto [from, to] : {std::pair{&dvtAcceptor, &out.dvtAcceptor}, std::pair{&dvtRequestor, &out.dvtRequestor},
                                std::pair{&mergeDpm, &out.mergeDpm}}) {
            CMemoryTextFile text;
            EXPECT_TRUE(from->file.AppendTo(text));
            *to = text.Text();
        }
        std::set<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(values.path())) names.insert(entry.path());
        for (const std::filesystem::path& name : names)
            out.dvtValues += name.filename().string() + "\n" + testsupport::ReadFile(name) + "\n";
        if (association != nullptr) out.errors = association->errors;
        out.requestor = made.connection->requestorIp;
        windowed.reset();
        if (association != nullptr) {
            DcmFreeMessageList(association->messages);
            FreePduList(&association->pdus);
        }
        association.reset();
        return out;
    }

    // The association read as the windows read it (DataSetKeeping::Shown): its lists made whole,
    // or through a window that writes out past two PDUs held; one that holds what it leaves from
    // its start (as a range made again for a window holds its rows) shows the units after its
    // walk, the others as they are given.
    enum class Pass { Whole, Window, WindowHolding };
    static ShownUnits Shown(const Recipe& recipe, Pass pass) {
        Made made = Make(recipe, DataSetKeeping::Shown);
        std::unique_ptr<CCapturedAssociation>& association = made.association;
        ShownUnits out;
        const auto key = [](const DimseMessage& m) { return std::pair{m.firstPdu, m.firstPdv}; };
        if (pass == Pass::Whole) {
            ExtractWhole(association);
            int32_t place = 0;
            for (const PduListNode* p = association->pdus; p != nullptr; p = p->next)
                out.pdus[place++] = UnitText(p, nullptr);
            for (const DimseMessage* m = association->messages; m != nullptr; m = m->next)
                EXPECT_TRUE(out.messages.emplace(key(*m), UnitText(nullptr, m)).second);
            DcmFreeMessageList(association->messages);
            FreePduList(&association->pdus);
            return out;
        }
        AssociationWindow window(association, nullptr);
        window.WriteOutFrom(2);
        EXPECT_EQ(window.Begin(), AssociationWindow::Start::Window);
        if (pass == Pass::WindowHolding) window.HoldFromHere();
        std::vector<std::pair<int32_t, const PduListNode*>> pdus;
        std::vector<const DimseMessage*> messages;
        const PduListNode* pdu = nullptr;
        const DimseMessage* message = nullptr;
        while (window.Next(pdu, message)) {
            if (pass == Pass::WindowHolding) {
                if (pdu != nullptr) pdus.emplace_back(window.Place(), pdu);
                if (message != nullptr) messages.push_back(message);
            } else if (pdu != nullptr) {
                out.pdus[window.Place()] = UnitText(pdu, nullptr);
            } else {
                EXPECT_TRUE(out.messages.emplace(key(*message), UnitText(nullptr, message)).second);
            }
        }
        for (const auto& [place, p] : pdus) out.pdus[place] = UnitText(p, nullptr);
        for (const DimseMessage* m : messages) EXPECT_TRUE(out.messages.emplace(key(*m), UnitText(nullptr, m)).second);
        out.writtenOut = window.PdusWrittenOut();
        return out;
    }
};

// Echo pairs 1..n from frame `frame` on, each request and its answer in frames of their own.
double EchoPairs(Chain& requestor, Chain& acceptor, int n, double frame) {
    for (int i = 1; i <= n; ++i) {
        requestor.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), frame++);
        acceptor.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
    }
    return frame;
}

void Handshake(Chain& requestor, Chain& acceptor) {
    requestor.Add({}, 1, 999, 0x02);
    acceptor.Add({}, 2, 4999, 0x12);
    requestor.Add(testsupport::VerificationAssociateRq(), 3);
    acceptor.Add(VerificationAssociateAc(), 4);
}

void Release(Chain& requestor, Chain& acceptor, double frame) {
    requestor.Add(ReleaseRQ(), frame);
    acceptor.Add(ReleaseRP(), frame + 1);
}

TEST_F(AssociationWindowTest, WritesWhatTheWholeAssociationWrites) {
    const std::vector<uint8_t> data = DataSet();
    struct Row {
        const char* name;
        Recipe recipe;
        bool windowed;       // false: the lists are made whole (the roles come from all messages)
        uint64_t mostHeld;   // the PDUs the window may hold at once (0: not checked)
        const char* remark;  // a remark the association must carry, or null
        const char* mergeDpmHolds = nullptr;  // a text the MergeDPM text must hold, or null
    };
    // A command set whose last fragment never comes, then 200 answers from the other side and a
    // release; with or without the association's start captured.
    const auto stuckCommand = [](bool handshake) -> Recipe {
        return [handshake](Chain& r, Chain& a) {
            if (handshake) Handshake(r, a);
            r.Add(PData({{1, 1, Part(Command(0x0030, 1), 0, 20)}}), 5);
            double frame = 6;
            for (int i = 0; i < 200; ++i)
                a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 + i))}}), frame++);
            Release(r, a, frame);
        };
    };
    const Row rows[] = {
        {"messages interleaved between the directions",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             Release(r, a, EchoPairs(r, a, 300, 5));
         },
         true, 6, nullptr},
        {"a data set whose fragments straddle the other side's PDUs (the look-ahead and the release point)",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(2)}}), 6);
             r.Add(PData({{1, kData, Part(data, 0, 20)}}), 7);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 8);
             a.Add(PData({}), 9);  // no PDV: passed over when the continuation is looked for
             r.Add(PData({{1, kData, Part(data, 20, 30)}, {1, kDataLast, Part(data, 30, data.size())}}), 10);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 2)}}), 11);
             Release(r, a, EchoPairs(r, a, 3, 12));
         },
         true, 0, nullptr},
        {"one PDU ends a message and begins the next",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}, {1, kData, Part(data, 0, 12)}}), 5);
             r.Add(PData({{1, kDataLast, Part(data, 12, data.size())}, {1, kCommandLast, StoreCommand(2)}}), 6);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), 7);
             r.Add(PData({{1, kDataLast, data}}), 8);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 2)}}), 9);
             Release(r, a, 10);
         },
         true, 0, nullptr},
        {"the acknowledgement numbers put an answer captured first after its request",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             TcpSegment* request = r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 6);
             TcpSegment* answer = a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 5);
             answer->ack = request->seq + static_cast<uint32_t>(request->capturedLength);
             Release(r, a, EchoPairs(r, a, 2, 7));
         },
         true, 0, nullptr},
        {"a late copy of a PDU the window let go, with other bytes",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             TcpSegment* first = r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             const double frame = EchoPairs(r, a, 20, 6);
             r.Add(ReleaseRQ(), frame);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 7)}}), frame + 1, first->seq);
             a.Add(ReleaseRP(), frame + 2);
         },
         true, 0, "captured again with other values"},
        {"a cut last fragment",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(3)}}), frame);
             r.Add(PData({{1, kData, Part(data, 0, 16)}}), frame + 1);
             const std::vector<uint8_t> last = PData({{1, kDataLast, Part(data, 16, data.size())}});
             r.Add(Part(last, 0, last.size() - 6), frame + 2, -1, 0x18, static_cast<int32_t>(last.size()));
             a.Add(PData({{1, kCommandLast, Command(0x8001, 3)}}), frame + 3);
             Release(r, a, EchoPairs(r, a, 2, frame + 4));
         },
         true, 0, "were not captured"},
        {"an abort before a data set's last fragment",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(3)}}), frame);
             r.Add(PData({{1, kData, Part(data, 0, 16)}}), frame + 1);
             r.Add(Abort(), frame + 2);
         },
         true, 0, "it was cut short"},
        {"the accept negotiates roles, which the request's services list names (the A-ASSOCIATE PDUs kept)",
         [](Chain& r, Chain& a) {
             r.Add({}, 1, 999, 0x02);
             a.Add({}, 2, 4999, 0x12);
             r.Add(testsupport::VerificationAssociateRq(), 3);
             a.Add(VerificationAssociateAc(true), 4);
             Release(r, a, EchoPairs(r, a, 40, 5));
         },
         true, 0, nullptr, "SCU & SCP Role"},
        {"a rejected request",
         [](Chain& r, Chain& a) {
             r.Add(testsupport::VerificationAssociateRq(), 3);
             a.Add(Reject(), 4);
         },
         true, 0, nullptr, "A-ASSOCIATE-RJ"},
        // Without A-ASSOCIATE PDUs the roles come from a pass ahead of the window (RolesPrePass):
        // the rows below break its key, that it decides as the whole lists do.
        {"an association without its A-ASSOCIATE PDUs",
         [](Chain& r, Chain& a) {
             r.Add({}, 1, 999, 0x10);
             a.Add({}, 2, 4999, 0x10);
             // The requestor the connection names answers: the roles are turned round.
             r.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 4);
             a.Add(PData({{1, kCommandLast, Command(0x0030, 2)}}), 5);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 2)}}), 6);
         },
         true, 0, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, the requests on one side (a firm command settles the roles early)",
         [](Chain& r, Chain& a) { Release(r, a, EchoPairs(r, a, 300, 5)); },
         true, 6, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, no firm command: C-STOREs decide (the pass reads to the end)",
         [&data](Chain& r, Chain& a) {
             double frame = 5;
             for (uint16_t i = 1; i <= 100; ++i) {
                 // The connection's requestor answers, so the roles are turned round.
                 a.Add(PData({{1, kCommandLast, StoreCommand(i)}}), frame++);
                 a.Add(PData({{1, kDataLast, data}}), frame++);
                 r.Add(PData({{1, kCommandLast, Command(0x8001, i)}}), frame++);
             }
             // The release PDUs tell the other way; the C-STOREs come first.
             Release(r, a, frame);
         },
         true, 8, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, responses only, then a firm command far in",
         [](Chain& r, Chain& a) {
             for (uint16_t i = 1; i <= 50; ++i) r.Add(PData({{1, kCommandLast, Command(0x8001, i)}}), 4 + i);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 51)}}), 60);
         },
         true, 0, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, both sides issue requests: the first in the merged order decides",
         [](Chain& r, Chain& a) {
             TcpSegment* request = r.Add(PData({{1, kCommandLast, Command(0x0020, 1)}}), 6);
             // Captured first, yet it acknowledges the other side's request: it comes after it.
             TcpSegment* other = a.Add(PData({{1, kCommandLast, Command(0x0030, 9)}}), 5);
             other->ack = request->seq + static_cast<uint32_t>(request->capturedLength);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 9)}}), 7);
             a.Add(PData({{1, kCommandLast, Command(0x8020, 1)}}), 8);
         },
         true, 0, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, the capture begun inside a data set (resynchronised, its rest skipped)",
         [&data](Chain& r, Chain& a) {
             const std::vector<uint8_t> cut = PData({{1, kData, Part(data, 0, 20)}});
             // The first segment holds the end of a PDU and the next PDU whole.
             r.Add(Concat({Part(cut, 9, cut.size()), PData({{1, kDataLast, Part(data, 20, data.size())}})}), 4);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 7)}}), 5);
             Release(r, a, EchoPairs(r, a, 3, 6));
         },
         true, 0, "The capture begins inside a message"},
        {"no A-ASSOCIATE PDU, a PDU running over a hole (the extraction marks where it resumes)",
         [](Chain& r, Chain& a) {
             const std::vector<uint8_t> cut = PData({{1, kCommandLast, std::vector<uint8_t>(400, 0x20)}});
             TcpSegment* first = r.Add(Part(cut, 0, 60), 4);
             r.Add(Concat({Part(cut, 200, cut.size()), PData({{1, kCommandLast, Command(0x0030, 1)}})}), 5,
                   first->seq + 200);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 6);
             Release(r, a, EchoPairs(r, a, 2, 7));
         },
         true, 0, "were not captured"},
        {"no A-ASSOCIATE PDU, one direction captured",
         [](Chain& r, Chain&) {
             for (uint16_t i = 1; i <= 4; ++i) r.Add(PData({{1, kCommandLast, Command(0x8020, i)}}), 4 + i);
         },
         true, 0, "The start of the association was not captured"},
        {"the roles taken the wrong way round (the acceptor's SYN-ACK first)",
         [](Chain& r, Chain& a) {
             r.Add(VerificationAssociateAc(), 4);
             a.Add(testsupport::VerificationAssociateRq(), 3);
             for (int i = 1; i <= 5; ++i) {
                 a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), 3 + 2 * i);
                 r.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), 4 + 2 * i);
             }
         },
         true, 0, nullptr},
        {"the request not captured, its answer captured",
         [](Chain& r, Chain& a) {
             a.Add(VerificationAssociateAc(), 4);
             Release(r, a, EchoPairs(r, a, 3, 5));
         },
         true, 0, "The A-ASSOCIATE-RQ was not captured"},
        {"one direction captured",
         [](Chain& r, Chain&) {
             r.Add(testsupport::VerificationAssociateRq(), 3);
             for (int i = 1; i <= 4; ++i) r.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), 3 + i);
         },
         true, 0, nullptr},
        // A data set in many PDUs: each PDU whose PDVs all joined it goes as soon as it was fed,
        // and the set is read from its values' stretches. The rows below break that key.
        {"a data set in many PDUs, the other side's PDUs between its fragments",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 3)}}), frame++);
             r.Add(PData({{1, kCommandLast, StoreCommand(4)}}), frame++);
             const auto pdus = DataPdus(LongDataSet(1200), 4);
             for (size_t k = 0; k < pdus.size(); ++k) {
                 r.Add(pdus[k], frame++);
                 if (k == 40) a.Add(PData({{1, kCommandLast, Command(0x8030, 3)}}), frame++);
                 if (k == 90) a.Add(PData({}), frame++);
             }
             a.Add(PData({{1, kCommandLast, Command(0x8001, 4)}}), frame++);
             Release(r, a, EchoPairs(r, a, 2, frame));
         },
         true, 8, nullptr},
        {"a data set's fragment cut by a hole, fragments after it",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(2)}}), frame++);
             const auto pdus = DataPdus(LongDataSet(600), 6);
             for (size_t k = 0; k < pdus.size(); ++k) {
                 if (k == 30) {
                     // Captured short: the rest of the PDU is a hole.
                     r.Add(Part(pdus[k], 0, pdus[k].size() - 3), frame++, -1, 0x18,
                           static_cast<int32_t>(pdus[k].size()));
                 } else {
                     r.Add(pdus[k], frame++);
                 }
             }
             a.Add(PData({{1, kCommandLast, Command(0x8001, 2)}}), frame++);
             Release(r, a, frame);
         },
         true, 8, "were not captured"},
        {"a PDU of a data set captured again with other bytes",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = 5;
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), frame++);
             auto pdus = DataPdus(LongDataSet(800), 8);
             std::vector<TcpSegment*> sent;
             for (const auto& pdu : pdus) sent.push_back(r.Add(pdu, frame++));
             // A late copy of the 20th PDU, its value changed: the first copy's bytes are kept.
             std::vector<uint8_t> copy = pdus[20];
             copy.back() ^= 0xFF;
             r.Add(copy, frame++, sent[20]->seq);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), frame++);
             Release(r, a, frame);
         },
         true, 8, "captured again with other values"},
        {"an abort after many fragments of a data set",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(2)}}), frame++);
             for (const auto& pdu : DataPdus(LongDataSet(400), 4, false)) r.Add(pdu, frame++);
             r.Add(Abort(), frame);
         },
         true, 8, "it was cut short"},
        {"one PDV's value split over segments, PDUs sharing segments",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = 5;
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), frame++);
             std::vector<uint8_t> stream;
             for (const auto& pdu : DataPdus(LongDataSet(3000), 50)) stream.insert(stream.end(), pdu.begin(), pdu.end());
             // Segments of 37 bytes: a value lies in two or three of them, a segment holds the end of
             // one PDU and the start of the next.
             for (size_t at = 0; at < stream.size(); at += 37) r.Add(Part(stream, at, std::min(stream.size(), at + 37)), frame++);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), frame++);
             Release(r, a, frame);
         },
         true, 8, nullptr},
        // A command without a data set goes on once its side's next fragment is known not to
        // join it, without waiting for that fragment to be fed. The rows below break that key.
        {"a command whose response never comes, the other side sending on",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             double frame = 6;
             for (int i = 0; i < 200; ++i)
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 + i))}}), frame++);
             Release(r, a, frame);
         },
         true, 8, nullptr},
        {"a command, the other side's PDUs, then its data set after all",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), 5);
             double frame = 6;
             for (int i = 0; i < 3; ++i)
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(7 + i))}}), frame++);
             r.Add(PData({{1, kDataLast, data}}), frame++);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), frame++);
             Release(r, a, frame);
         },
         true, 0, nullptr},
        {"a command, then its side's fragment of another context",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 6);
             r.Add(PData({{3, kDataLast, data}}), 7);
             Release(r, a, EchoPairs(r, a, 2, 8));
         },
         true, 0, "Presentation context id"},
        {"a command, then more PDUs without PDVs on its side than are looked through, then its data set",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), 5);
             double frame = 6;
             for (int i = 0; i < 70; ++i) {
                 r.Add(PData({}), frame++);
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
             }
             r.Add(PData({{1, kDataLast, data}}), frame++);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), frame++);
             Release(r, a, frame);
         },
         true, 0, nullptr},
        {"a command, then an abort from its side",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             double frame = 6;
             for (int i = 0; i < 100; ++i)
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 + i))}}), frame++);
             r.Add(Abort(), frame);
         },
         true, 8, nullptr},
        {"no A-ASSOCIATE PDU, a command whose response never comes (the pass closes it ahead too)",
         [](Chain& r, Chain& a) {
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), 5);
             a.Add(PData({{1, kCommandLast, StoreCommand(9)}}), 6);
             double frame = 7;
             for (int i = 0; i < 200; ++i)
                 a.Add(PData({{1, kCommandLast, Command(0x8001, static_cast<uint16_t>(2 + i))}}), frame++);
             Release(r, a, frame);
         },
         true, 8, "The start of the association was not captured"},
        {"no A-ASSOCIATE PDU, a data set in many PDUs (the pass lets go of them as the window does)",
         [](Chain& r, Chain& a) {
             r.Add(PData({{1, kCommandLast, StoreCommand(1)}}), 5);
             double frame = 6;
             for (const auto& pdu : DataPdus(LongDataSet(1200), 4)) r.Add(pdu, frame++);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 1)}}), frame++);
             Release(r, a, frame);
         },
         true, 8, "The start of the association was not captured"},
        // A command set whose last fragment never comes ends where its side's next PDU tells it
        // does (here a release far on): that PDU is looked for among its own side's PDUs, so the
        // other side's PDUs between are fed and let go meanwhile, by the window and by the pass.
        {"a command set whose last fragment never comes, the other side sending on", stuckCommand(true), true, 8,
         "has no last fragment"},
        {"no A-ASSOCIATE PDU, a command set whose last fragment never comes, the other side sending on",
         stuckCommand(false), true, 8, "has no last fragment"},
        {"no PDU at all",
         [](Chain& r, Chain& a) {
             r.Add({}, 1, 999, 0x02);
             a.Add({}, 2, 4999, 0x12);
         },
         false, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome whole = Run(row.recipe, false);
        const Outcome window = Run(row.recipe, true);
        EXPECT_EQ(window.windowed, row.windowed);
        EXPECT_EQ(window.found, whole.found);
        ExpectTheSameOutputs(window, whole);
        if (row.remark != nullptr) {
            EXPECT_NE(whole.errors.find(row.remark), std::string::npos) << whole.errors;
        }
        if (row.mostHeld != 0) {
            EXPECT_LE(window.mostHeld, row.mostHeld);
        }
        if (whole.found) {
            EXPECT_GT(whole.report.size(), 100u);
            EXPECT_NE(whole.mergeDpm.find("<End of file>"), std::string::npos);
        }
        if (row.mergeDpmHolds != nullptr) {
            EXPECT_NE(whole.mergeDpm.find(row.mergeDpmHolds), std::string::npos) << row.mergeDpmHolds;
        }
    }
}

// While one side's data set stays open, the PDUs fed after its first one wait for it; past a
// few of them (two here), those whose units are made again from a record are written out and made
// again when the walk comes to them. Each row breaks the key of writing a PDU out in its own way;
// the outputs must be those of the whole lists all the same.
TEST_F(AssociationWindowTest, PdusHeldBehindAnOpenDataSetAreWrittenOutAndMadeAgain) {
    const std::vector<uint8_t> data = DataSet();
    const std::vector<uint8_t> set = LongDataSet(400);
    const std::vector<uint8_t> stored = Concat({data, LongDataSet(48)});
    // The requestor begins a C-STORE and sends its data set in fragments of 4 bytes, the acceptor's
    // PDUs from `other` between every `every` of them; its last fragment only when `last`; without
    // the association's start (no A-ASSOCIATE PDU, no message before the set) unless `start`.
    using Other = std::function<void(Chain& a, int i, double& frame)>;
    auto openSet = [set](const Other& other, int every, bool last = true, bool start = true) {
        return [set, other, every, last, start](Chain& r, Chain& a) {
            double frame = 5;
            if (start) {
                Handshake(r, a);
                frame = EchoPairs(r, a, 2, 5);
            }
            r.Add(PData({{1, kCommandLast, StoreCommand(7)}}), frame++);
            const auto pdus = DataPdus(set, 4, last);
            int i = 0;
            for (size_t k = 0; k < pdus.size(); ++k) {
                r.Add(pdus[k], frame++);
                if (k + 1 < pdus.size() && k % static_cast<size_t>(every) == 0) {
                    for (int n = 0; n < every; ++n) other(a, i++, frame);
                }
            }
            a.Add(PData({{1, kCommandLast, Command(0x8001, 7)}}), frame++);
            if (last) Release(r, a, EchoPairs(r, a, 2, frame));
        };
    };
    auto echoAnswer = [](Chain& a, int i, double& frame) {
        a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(100 + i))}}), frame++);
    };
    // The other side's C-STORE: its command and the set's first fragment in one PDU, the set's
    // last fragment with `after` in a later PDU, and a PDU of the set between them when `between`.
    auto splitSet = [stored](bool between, const Pdv& after) {
        return [stored, between, after](Chain& a, int i, double& frame) {
            a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}, {1, kData, Part(stored, 0, 10)}}),
                  frame++);
            if (between) a.Add(PData({{1, kData, Part(stored, 10, 30)}}), frame++);
            a.Add(PData({{1, kDataLast, Part(stored, between ? 30 : 10, stored.size())}, after}), frame++);
        };
    };
    // kWritesLetGo: only where data sets are let go as they are fed (the batch); read as the
    // windows read, a message in memory holds its data set's tree, so the PDU it reads stays.
    enum WritesOut { kNotChecked, kWrites, kWritesLetGo };
    struct Row {
        const char* name;
        Recipe recipe;
        WritesOut writesOut;  // whether some PDU must be written out
        uint64_t mostHeld;    // the PDUs the window may hold at once (0: not checked)
    };
    const Row rows[] = {
        {"the other side's answers, one PDU each, looked past for each fragment's continuation (the records "
         "read back across the file's steps)",
         openSet(echoAnswer, 10), kWrites, 16},
        {"two whole messages in one PDU of the other side",
         openSet(
             [](Chain& a, int i, double& frame) {
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 * i))},
                              {1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 * i + 1))}}),
                       frame++);
             },
             4),
         kWrites, 8},
        {"PDUs of the other side without PDVs, and releases and aborts out of place",
         openSet(
             [](Chain& a, int i, double& frame) {
                 a.Add(i % 3 == 0 ? PData({}) : (i % 3 == 1 ? ReleaseRP() : Abort()), frame++);
             },
             3),
         kWrites, 0},
        {"the other side's command set in two PDUs (written out with its first, the second's fragment copied), "
         "and a command and its data set in one PDU",
         openSet(
             [data](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> command = Command(0x8030, static_cast<uint16_t>(i));
                 if (i % 3 == 0) {
                     a.Add(PData({{1, 1, Part(command, 0, 10)}}), frame++);
                     a.Add(PData({{1, kCommandLast, Part(command, 10, command.size())}}), frame++);
                 } else if (i % 3 == 1) {
                     a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}, {1, kDataLast, data}}),
                           frame++);
                 } else {
                     a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
                 }
             },
             3),
         kWrites, 8},
        // The other side's C-STOREs, each whole in one PDU: their data sets let go are written out
        // with their stretches and read again from them (the value files the scripts name).
        {"the other side's commands with their data sets, each in one PDU, the set in one PDV",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}, {1, kDataLast, stored}}),
                       frame++);
             },
             4),
         kWrites, 12},
        // Read as the windows read, a long value is held by its first bytes only, the rest reading
        // as zeros: made again so from the set's stretches.
        {"the other side's data sets, some with a value longer than is shown",
         openSet(
             [data](Chain& a, int i, double& frame) {
                 // An encapsulated document (OB), long enough to be shown by its first bytes in some.
                 std::vector<uint8_t> document(i % 25 == 0 ? kDcmSparseValueFloor + 300 + static_cast<size_t>(i) : 40);
                 for (size_t k = 0; k < document.size(); ++k) document[k] = static_cast<uint8_t>(k * 7 + k / 251 + 1);
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))},
                              {1, kDataLast, Concat({data, ImplicitElement(0x0042, 0x0011, document)})}}),
                       frame++);
             },
             4),
         kWrites, 12},
        {"a data set in three PDVs of its PDU (stretches coded apart by the PDV headers between them)",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))},
                              {1, kData, Part(stored, 0, 10)},
                              {1, kData, Part(stored, 10, 30)},
                              {1, kDataLast, Part(stored, 30, stored.size())}}),
                       frame++);
             },
             4),
         kWrites, 12},
        {"a command and its data set in one PDU sent in two segments (the set's stretches in both)",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> pdu = PData(
                     {{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}, {1, kDataLast, stored}});
                 const size_t cut = pdu.size() - 20 - static_cast<size_t>(i % 7);
                 a.Add(Part(pdu, 0, cut), frame++);
                 a.Add(Part(pdu, cut, pdu.size()), frame++);
             },
             4),
         kWrites, 0},
        {"a data set whose last element runs past its end (its remark written as it was assembled)",
         openSet(
             [data](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> cut =
                     Concat({data, Part(ImplicitElement(0x0040, 0x0010, TextValue("STATION-NINE")), 0, 12)});
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}, {1, kDataLast, cut}}),
                       frame++);
             },
             4),
         kWrites, 0},
        // A data set in PDUs of its own after its command's: they are let go as they are fed (every
        // PDV of theirs joined the set), so the command's PDU is written out with the whole message.
        {"the other side's commands, each data set in one PDU after its command's, or in two",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}}), frame++);
                 if (i % 2 == 0) {
                     a.Add(PData({{1, kDataLast, stored}}), frame++);
                 } else {
                     a.Add(PData({{1, kData, Part(stored, 0, 16)}}), frame++);
                     a.Add(PData({{1, kDataLast, Part(stored, 16, stored.size())}}), frame++);
                 }
             },
             4),
         kWrites, 16},
        {"a data set's last fragment in a PDU that begins the next message (each PDU is written out: the "
         "message before it was, with the PDU it began in, and is made again before the walk comes here)",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 if (i == 0) a.Add(PData({{1, kCommandLast, StoreCommand(0)}}), frame++);
                 a.Add(PData({{1, kData, Part(stored, 0, 16)}}), frame++);
                 a.Add(PData({{1, kDataLast, Part(stored, 16, stored.size())},
                              {1, kCommandLast, StoreCommand(static_cast<uint16_t>(i + 1))}}),
                       frame++);
             },
             4),
         kWrites, 16},
        // Its data set is merged ahead for the open set's continuation: the command's next fragment is
        // looked for among the PDUs merged and not fed first, or it is closed ahead before its set.
        {"the other side's command whose data set comes after the open set's next fragment (it is open)",
         openSet(
             [data](Chain& a, int i, double& frame) {
                 if (i % 2 == 0) {
                     a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))}}), frame++);
                 } else {
                     a.Add(PData({{1, kDataLast, data}}), frame++);
                 }
             },
             1),
         kNotChecked, 0},
        {"a fragment of the other side that joins no message (it is shown as a PDU of its own)",
         openSet(
             [data](Chain& a, int i, double& frame) {
                 a.Add(i % 4 == 0 ? PData({{3, kDataLast, data}}) : PData({{1, kCommandLast, Command(0x8030, 1)}}),
                       frame++);
             },
             4),
         kWrites, 0},
        // A command with its data set's first fragment in one PDU, the set's last fragment in a PDU
        // held after it (it begins another message, or holds a PDV of no message): the command's PDU
        // is written out, and so is the later one when it fits, without that fragment's owner (the
        // walk makes the message again before it comes there); a PDV of no message keeps it.
        {"a command's PDU written out while its set's last fragment lies in a PDU that begins an answer",
         openSet(splitSet(false, {1, kCommandLast, Command(0x8030, 9)}), 4), kWrites, 16},
        {"the same with a PDU of the set between them, let go as it is fed",
         openSet(splitSet(true, {1, kCommandLast, Command(0x8030, 9)}), 4), kWrites, 16},
        {"the same with a PDV of no message after the set's last fragment",
         openSet(splitSet(false, {3, kDataLast, data}), 4), kWrites, 0},
        {"the same while the open set never ends (closed when the connection ends)",
         openSet(splitSet(true, {1, kCommandLast, Command(0x8030, 9)}), 4, false), kWrites, 16},
        // A command set over several PDUs: its message is written out with the first, carrying
        // copies of its fragments in the later ones, which are written out without their owner, as
        // is the PDU where its set ends, which begins an answer.
        {"a command set in two or three PDUs whose data set ends in a PDU that begins an answer",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> command = StoreCommand(static_cast<uint16_t>(i));
                 a.Add(PData({{1, 1, Part(command, 0, 10)}}), frame++);
                 if (i % 2 == 1) a.Add(PData({{1, 1, Part(command, 10, 30)}}), frame++);
                 a.Add(PData({{1, kCommandLast, Part(command, i % 2 == 1 ? 30 : 10, command.size())},
                              {1, kData, Part(stored, 0, 10)}}),
                       frame++);
                 a.Add(PData({{1, kDataLast, Part(stored, 10, stored.size())},
                              {1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}),
                       frame++);
             },
             4),
         kWrites, 20},
        // The command's PDU begins with a PDV of no message, so it stays with its message in memory;
        // the PDU where the set ends is written out all the same where the set was let go (nothing
        // of the message reads it).
        {"a set's last fragment written out while its message stays in memory",
         openSet(
             [stored, data](Chain& a, int i, double& frame) {
                 a.Add(PData({{3, kDataLast, data},
                              {1, kCommandLast, StoreCommand(static_cast<uint16_t>(i))},
                              {1, kData, Part(stored, 0, 10)}}),
                       frame++);
                 a.Add(PData({{1, kDataLast, Part(stored, 10, stored.size())},
                              {1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}),
                       frame++);
             },
             4),
         kWritesLetGo, 0},
        // Remarks of a PDU's or a PDV's reading go with the record and come back as they were,
        // in their order: the reports and the units shown list them where the whole lists do.
        {"the other side's answers on a context never accepted, each PDV remarked",
         openSet(
             [](Chain& a, int i, double& frame) {
                 a.Add(PData({{3, kCommandLast, Command(0x8030, static_cast<uint16_t>(100 + i))}}), frame++);
             },
             4),
         kWrites, 16},
        {"a PDV with two remarks (a context never accepted, an item length past its PDU's end) and a PDU "
         "whose remarked PDV follows one without",
         openSet(
             [](Chain& a, int i, double& frame) {
                 std::vector<uint8_t> pdu =
                     PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 * i))},
                            {3, kCommandLast, Command(0x8030, static_cast<uint16_t>(2 * i + 1))}});
                 // The PDU's length cut by 2: its last PDV runs 2 bytes past it, into bytes read
                 // as that PDV's all the same, and the next PDU starts after them.
                 if (i % 2 == 0) {
                     const uint32_t length = (uint32_t{pdu[2]} << 24 | uint32_t{pdu[3]} << 16 | uint32_t{pdu[4]} << 8 | pdu[5]) - 2;
                     for (int k = 0; k < 4; ++k) pdu[2 + static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (24 - 8 * k));
                 }
                 a.Add(pdu, frame++);
             },
             4),
         kWrites, 16},
        {"aborts and releases out of place whose length runs past 4 (the PDU remarked, its extra bytes "
         "stepped over), between answers",
         openSet(
             [](Chain& a, int i, double& frame) {
                 if (i % 2 == 0) {
                     a.Add(PduBytes().U8(i % 4 == 0 ? 7 : 6).U8(0).U32(7).U32(0).U8(1).U8(2).U8(3).data(), frame++);
                 } else {
                     a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
                 }
             },
             4),
         kWrites, 12},
        {"a command set in two PDUs on a context never accepted (the copy of its second fragment carries "
         "that fragment's remark)",
         openSet(
             [](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> command = Command(0x8030, static_cast<uint16_t>(i));
                 a.Add(PData({{3, 1, Part(command, 0, 10)}}), frame++);
                 a.Add(PData({{3, kCommandLast, Part(command, 10, command.size())}}), frame++);
             },
             4),
         kWrites, 16},
        {"the open set never ends: closed when the connection ends",
         openSet(echoAnswer, 10, false), kWrites, 16},
        // Without A-ASSOCIATE PDUs the roles' pass reads ahead of the window; the open set holds
        // its decision too, and the PDUs fed behind it go once no message still open reads them
        // again (its command set's fragments). Each row breaks that key in its own way.
        {"no A-ASSOCIATE PDU, the other side's answers behind the open set (the roles' pass lets them go)",
         openSet(echoAnswer, 4, true, false), kWrites, 16},
        {"no A-ASSOCIATE PDU, the other side's command sets in two PDUs (the first stays until its message is "
         "handed on), some with a data set in a PDU of its own",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 const std::vector<uint8_t> command =
                     i % 2 == 0 ? StoreCommand(static_cast<uint16_t>(i)) : Command(0x8030, static_cast<uint16_t>(i));
                 a.Add(PData({{1, 1, Part(command, 0, 10)}}), frame++);
                 a.Add(PData({{1, kCommandLast, Part(command, 10, command.size())}}), frame++);
                 if (i % 2 == 0) a.Add(PData({{1, kDataLast, stored}}), frame++);
             },
             4, true, false),
         kWrites, 20},
        {"no A-ASSOCIATE PDU, the other side's releases and aborts out of place, PDUs without PDVs and "
         "fragments of no message between answers",
         openSet(
             [stored](Chain& a, int i, double& frame) {
                 switch (i % 5) {
                     case 0: a.Add(ReleaseRP(), frame++); break;
                     case 1: a.Add(Abort(), frame++); break;
                     case 2: a.Add(PData({}), frame++); break;
                     case 3: a.Add(PData({{3, kDataLast, stored}}), frame++); break;
                     default: a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
                 }
             },
             5, true, false),
         kWrites, 12},
        {"no A-ASSOCIATE PDU, the open set never ends and the other side sends requests (its roles told "
         "from them)",
         openSet(
             [](Chain& a, int i, double& frame) {
                 a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), frame++);
             },
             4, false, false),
         kWrites, 16},
        {"no A-ASSOCIATE PDU, the other side's capture begun inside a message (skipped fragments stay)",
         [set](Chain& r, Chain& a) {
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 4);
             a.Add(PData({{1, kData, Part(set, 0, 20)}}), 5);
             a.Add(PData({{1, kDataLast, Part(set, 20, 40)}}), 6);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 7);
             double frame = 8;
             r.Add(PData({{1, kCommandLast, StoreCommand(2)}}), frame++);
             const auto pdus = DataPdus(set, 8);
             for (size_t k = 0; k < pdus.size(); ++k) {
                 r.Add(pdus[k], frame++);
                 a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(3 + k))}}), frame++);
             }
             a.Add(PData({{1, kCommandLast, Command(0x8001, 2)}}), frame++);
         },
         kWrites, 0},
        // Fragments the assembly skipped while the other side resynchronises (the capture begun inside
        // a long message of theirs) belong to no message for good: their PDUs are written out behind
        // the open set, the last one with the first answer that ends the skipping.
        {"no A-ASSOCIATE PDU, the other side's capture begun inside a long message behind the open set (its "
         "skipped fragments written out)",
         openSet(
             [set](Chain& a, int i, double& frame) {
                 const size_t at = 4 * static_cast<size_t>(i % 100);
                 const Pdv skipped{1, kData, Part(set, at, at + 4)};
                 if (i < 199) {
                     a.Add(PData({skipped}), frame++);
                 } else if (i == 199) {
                     a.Add(PData({skipped, {1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
                 } else {
                     a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
                 }
             },
             4, true, false),
         kWrites, 16},
        // A fragment no message owns yet is not one of no message: the open message's own command
        // set, in PDUs far apart, owns its fragments only once it is handed on, and reads them again
        // then; its continuation is looked for in its own side's PDUs, not by merging the answers
        // between ahead of the assembly, so they are fed and written out behind it.
        {"the open message's command set in PDUs far apart, the other side's answers between",
         [data](Chain& r, Chain& a) {
             Handshake(r, a);
             double frame = EchoPairs(r, a, 2, 5);
             const std::vector<uint8_t> command = StoreCommand(7);
             uint16_t id = 100;
             for (size_t at = 0; at < command.size(); at += 24) {
                 const size_t end = std::min(command.size(), at + 24);
                 r.Add(PData({{1, static_cast<uint8_t>(end == command.size() ? kCommandLast : 1),
                               Part(command, at, end)}}),
                       frame++);
                 for (int i = 0; i < 30; ++i) a.Add(PData({{1, kCommandLast, Command(0x8030, id++)}}), frame++);
             }
             r.Add(PData({{1, kDataLast, data}}), frame++);
             a.Add(PData({{1, kCommandLast, Command(0x8001, 7)}}), frame++);
             Release(r, a, EchoPairs(r, a, 2, frame));
         },
         kWrites, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome whole = Run(row.recipe, false);
        const Outcome window = Run(row.recipe, true, 2);
        EXPECT_TRUE(window.windowed);
        ExpectTheSameOutputs(window, whole);
        if (row.writesOut != kNotChecked) {
            EXPECT_GT(window.writtenOut, 0u);
        }
        if (row.mostHeld != 0) {
            EXPECT_LE(window.mostHeld, row.mostHeld);
        }
        EXPECT_GT(whole.report.size(), 100u);

        // Read as the windows read it: the data sets held with their values shown go with their
        // PDUs and are made again as they were read; every message and PDU unit shows what the
        // whole lists show, whether the walk holds what it leaves or not.
        const ShownUnits shownWhole = Shown(row.recipe, Pass::Whole);
        for (const Pass pass : {Pass::Window, Pass::WindowHolding}) {
            SCOPED_TRACE(pass == Pass::Window ? "shown" : "shown, the walk holding what it leaves");
            const ShownUnits shown = Shown(row.recipe, pass);
            EXPECT_EQ(shown.messages, shownWhole.messages);
            for (const auto& [place, text] : shown.pdus) {
                const auto it = shownWhole.pdus.find(place);
                ASSERT_NE(it, shownWhole.pdus.end()) << place;
                EXPECT_EQ(text, it->second) << place;
            }
            if (row.writesOut == kWrites) {
                EXPECT_GT(shown.writtenOut, 0u);
            }
        }
    }
}

}  // namespace
