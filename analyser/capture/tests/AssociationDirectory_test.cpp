// The directory of a long association: its rows, made by one walk of the window, describe the
// units and PDUs of the association extracted whole, and a range of units made again equals the
// whole extraction's units with the same key (the place of the unit's PDU, its first fragment's
// PDV, its direction). Each row of the table breaks that key in its own way, and each is built
// twice: with the resume points as the directory notes them, and with one wherever a walk can
// begin again (every PDU), where a walk begun at a resume point must give what the walk from the
// start gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/AssociationDirectory.h"
#include "analyser/capture/PagedTable.h"
#include "analyser/capture/SegmentPager.h"
#include "analyser/capture/tests/CapturedTestSupport.h"

using namespace captest;

namespace {

const Ipv4Address kRequestor = {10, 0, 0, 1};
const Ipv4Address kAcceptor = {10, 0, 0, 2};

constexpr uint8_t kCommandLast = 3;
constexpr uint8_t kData = 0;
constexpr uint8_t kDataLast = 2;

std::vector<uint8_t> VerificationAssociateAc() {
    PduBytes items;
    items.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    PduBytes context;
    context.U8(1).U8(0).U8(0).U8(0).TextItem(0x40, "1.2.840.10008.1.2");
    items.U8(0x21).U8(0).U16(static_cast<uint32_t>(context.data().size())).Raw(context.data());
    PduBytes user;
    user.U8(0x51).U8(0).U16(4).U32(16384);
    items.U8(0x50).U8(0).U16(static_cast<uint32_t>(user.data().size())).Raw(user.data());
    PduBytes body;
    body.U16(1).U16(0).Raw("ANY-SCP         ").Raw("SCRIPTED        ").Fill(32).Raw(items.data());
    return PduBytes().U8(2).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data()).data();
}

std::vector<uint8_t> Abort() { return PduBytes().U8(7).U8(0).U32(4).U32(0).data(); }

std::vector<uint8_t> StoreCommand(uint16_t id) {
    return Concat({ImplicitElement(0x0000, 0x0002, TextValue("1.2.840.10008.5.1.4.1.1.7")),
                   ImplicitElement(0x0000, 0x0100, U16Value(0x0001)), ImplicitElement(0x0000, 0x0110, U16Value(id)),
                   ImplicitElement(0x0000, 0x0800, U16Value(0x0000)),
                   ImplicitElement(0x0000, 0x1000, TextValue("1.2.3.4.5.6." + std::to_string(id)))});
}
std::vector<uint8_t> StoreResponse(uint16_t id, uint16_t status) {
    return Concat({ImplicitElement(0x0000, 0x0100, U16Value(0x8001)), ImplicitElement(0x0000, 0x0120, U16Value(id)),
                   ImplicitElement(0x0000, 0x0800, U16Value(0x0101)), ImplicitElement(0x0000, 0x0900, U16Value(status))});
}
std::vector<uint8_t> DataSet() {
    return Concat({ImplicitElement(0x0010, 0x0010, TextValue("DOE^JOHN")),
                   ImplicitElement(0x0010, 0x0020, TextValue("ID-0042")),
                   ImplicitElement(0x0020, 0x000D, TextValue("1.2.3.4.5.6.7.8"))});
}
std::vector<uint8_t> Part(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

void Handshake(Chain& r, Chain& a) {
    r.Add({}, 1, 999, 0x02);
    a.Add({}, 2, 4999, 0x12);
    r.Add(testsupport::VerificationAssociateRq(), 3);
    a.Add(VerificationAssociateAc(), 4);
}
double EchoPairs(Chain& r, Chain& a, int n, double frame) {
    for (int i = 1; i <= n; ++i) {
        r.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), frame++);
        a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), frame++);
    }
    return frame;
}
void Release(Chain& r, Chain& a, double frame) {
    r.Add(ReleaseRQ(), frame);
    a.Add(ReleaseRP(), frame + 1);
}

using Recipe = std::function<void(Chain& requestor, Chain& acceptor)>;

std::unique_ptr<TcpConnection> Connect(const Recipe& recipe) {
    Chain requestor, acceptor;
    recipe(requestor, acceptor);
    auto connection = std::make_unique<TcpConnection>();
    ConnectChains(*connection, requestor, acceptor, kRequestor, kAcceptor);
    return connection;
}

class AssociationDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { LoadVRSource(); }
};

TEST_F(AssociationDirectoryTest, RemadeUnitsAreTheWholeExtractions) {
    const std::vector<uint8_t> data = DataSet();
    struct Row {
        const char* name;
        Recipe recipe;
        bool remarked = false;  // a PDU carries remarks
        bool resumes = true;    // a walk can begin again after the start
        // A message stays open over many PDUs: with a point wherever a walk can begin again, a
        // range inside it begins at a point inside it (its state carried), not before it.
        bool spansOpen = false;
    };
    // A pixel data element of `size` bytes, byte i being i * step.
    const auto Pixels = [](size_t size, int step) {
        std::vector<uint8_t> value(size);
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * static_cast<size_t>(step));
        return ImplicitElement(0x7FE0, 0x0010, value);
    };
    // One side's C-STORE whose data set `set` comes in PDUs of `piece` bytes, the other side sending
    // what `between` adds after each but the last, then the store's answer and a release.
    using Between = std::function<void(Chain& a, size_t at, double& frame)>;
    const auto openSet = [](std::vector<uint8_t> set, size_t piece, Between between) -> Recipe {
        return [set = std::move(set), piece, between = std::move(between)](Chain& r, Chain& a) {
            Handshake(r, a);
            double frame = EchoPairs(r, a, 2, 5);
            r.Add(PData({{1, kCommandLast, StoreCommand(4)}}), frame++);
            for (size_t at = 0; at < set.size(); at += piece) {
                const bool last = at + piece >= set.size();
                r.Add(PData({{1, static_cast<uint8_t>(last ? kDataLast : 0), Part(set, at, std::min(set.size(), at + piece))}}),
                      frame++);
                if (last) break;
                between(a, at, frame);
            }
            a.Add(PData({{1, kCommandLast, StoreResponse(4, 0)}}), frame++);
            Release(r, a, EchoPairs(r, a, 2, frame));
        };
    };
    // A C-STORE of `side` (its command, then the first `piece` bytes of `set` as a fragment that is
    // not the last), the rest of the set in pieces of its own, `between` adding what the other side
    // sends before each; `closed` sends the last piece, else the set is open to the capture's end.
    using Around = std::function<void(Chain& other, size_t at, double& frame)>;
    const auto openOver = [](bool fromRequestor, std::vector<uint8_t> set, size_t piece, bool closed,
                             Around between) -> Recipe {
        return [=](Chain& r, Chain& a) {
            Handshake(r, a);
            double frame = EchoPairs(r, a, 1, 5);
            Chain& side = fromRequestor ? r : a;
            Chain& other = fromRequestor ? a : r;
            side.Add(PData({{1, kCommandLast, StoreCommand(40)}}), frame++);
            for (size_t at = 0; at < set.size(); at += piece) {
                const bool last = at + piece >= set.size();
                if (last && !closed) break;
                side.Add(PData({{1, static_cast<uint8_t>(last ? kDataLast : kData), Part(set, at, std::min(set.size(), at + piece))}}),
                         frame++);
                between(other, at, frame);
            }
            if (closed) Release(r, a, EchoPairs(r, a, 1, frame));
        };
    };
    // The other side's C-STOREs, each whole in one PDU.
    const auto stores = [&data](int count) -> Around {
        return [&data, count](Chain& other, size_t at, double& frame) {
            for (int i = 0; i < count; ++i) {
                const uint16_t id = static_cast<uint16_t>(200 + 4 * at + static_cast<size_t>(i));
                other.Add(PData({{1, kCommandLast, StoreCommand(id)}, {1, kDataLast, data}}), frame++);
            }
        };
    };
    const Row rows[] = {
        {"messages interleaved between the directions",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             Release(r, a, EchoPairs(r, a, 12, 5));
         }},
        {"a data set straddling the other side's PDUs, and a PDU ending one message and beginning the next",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(2)}}), 6);
             r.Add(PData({{1, kData, Part(data, 0, 20)}}), 7);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 8);
             a.Add(PData({}), 9);
             r.Add(PData({{1, kData, Part(data, 20, 30)}, {1, kDataLast, Part(data, 30, data.size())},
                          {1, kCommandLast, StoreCommand(3)}}),
                   10);
             a.Add(PData({{1, kCommandLast, StoreResponse(2, 0xA700)}}), 11);
             r.Add(PData({{1, kDataLast, data}}), 12);
             a.Add(PData({{1, kCommandLast, StoreResponse(3, 0)}}), 13);
             Release(r, a, EchoPairs(r, a, 3, 14));
         }},
        {"a retransmitted PDU captured again with other bytes",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             TcpSegment* first = r.Add(PData({{1, kCommandLast, Command(0x0030, 1)}}), 5);
             const double frame = EchoPairs(r, a, 6, 6);
             r.Add(ReleaseRQ(), frame);
             r.Add(PData({{1, kCommandLast, Command(0x0030, 7)}}), frame + 1, first->seq);
             a.Add(ReleaseRP(), frame + 2);
         }},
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
         true},
        {"an abort before a data set's last fragment",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(3)}}), frame);
             r.Add(PData({{1, kData, Part(data, 0, 16)}}), frame + 1);
             r.Add(Abort(), frame + 2);
         }},
        {"no A-ASSOCIATE PDU, the roles turned round by the commands",
         [](Chain& r, Chain& a) {
             r.Add({}, 1, 999, 0x10);
             a.Add({}, 2, 4999, 0x10);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 4);
             a.Add(PData({{1, kCommandLast, Command(0x0030, 2)}}), 5);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 2)}}), 6);
             a.Add(PData({{1, kCommandLast, Command(0x0030, 3)}}), 7);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 3)}}), 8);
         },
         false, false},
        {"a data set over many PDUs, the other side's PDUs between them",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> big =
                 Concat({data, ImplicitElement(0x0020, 0x4000, TextValue(std::string(80, 'X')))});
             double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(3)}}), frame++);
             for (size_t at = 0; at < 120; at += 20) {
                 r.Add(PData({{1, kData, Part(big, at, at + 20)}}), frame++);
                 a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(50 + at))}}), frame++);
             }
             r.Add(PData({{1, kDataLast, Part(big, 120, big.size())}}), frame++);
             a.Add(PData({{1, kCommandLast, StoreResponse(3, 0)}}), frame++);
             Release(r, a, EchoPairs(r, a, 2, frame));
         }},
        {"PDVs of a context the association did not negotiate, read against its A-ASSOCIATE PDUs",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const double frame = EchoPairs(r, a, 2, 5);
             r.Add(PData({{3, kCommandLast, Command(0x0030, 9)}}), frame);
             a.Add(PData({{3, kCommandLast, Command(0x8030, 9)}}), frame + 1);
             Release(r, a, EchoPairs(r, a, 2, frame + 2));
         },
         true},
        {"the two directions far apart: one side's requests all before the other's answers",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             for (int i = 1; i <= 8; ++i) r.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(i))}}), 4 + i);
             for (int i = 1; i <= 8; ++i) a.Add(PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(i))}}), 12 + i);
             Release(r, a, EchoPairs(r, a, 2, 21));
         }},
        {"PDUs sharing a segment, and a segment ending inside a PDU",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> two = Concat({PData({{1, kCommandLast, Command(0x0030, 1)}}),
                                                      PData({{1, kCommandLast, Command(0x0030, 2)}})});
             r.Add(two, 5);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 1)}}), 6);
             const std::vector<uint8_t> split = Concat({PData({{1, kCommandLast, Command(0x8030, 2)}}),
                                                        PData({{1, kCommandLast, Command(0x0030, 3)}})});
             a.Add(Part(split, 0, 30), 7);
             a.Add(Part(split, 30, split.size()), 8);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 3)}}), 9);
             Release(r, a, EchoPairs(r, a, 2, 10));
         }},
        {"a hole: a PDU running over bytes not captured",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const double frame = EchoPairs(r, a, 2, 5);
             const std::vector<uint8_t> cut = PData({{1, kCommandLast, std::vector<uint8_t>(400, 0x20)}});
             TcpSegment* first = r.Add(Part(cut, 0, 60), frame);
             r.Add(Concat({Part(cut, 200, cut.size()), PData({{1, kCommandLast, Command(0x0030, 9)}})}), frame + 1,
                   first->seq + 200);
             a.Add(PData({{1, kCommandLast, Command(0x8030, 9)}}), frame + 2);
             Release(r, a, EchoPairs(r, a, 2, frame + 3));
         },
         true},
        // Its walks write out the PDUs held past two behind a message still open (below), and make
        // them again where the rows say, in a range held for a window too.
        {"the other side's PDUs while a data set stays open, written out",
         openSet(Pixels(96, 7), 8, [](Chain& a, size_t at, double& frame) {
             for (int i = 0; i < 3; ++i) {
                 a.Add(i == 2 ? ReleaseRP() : PData({{1, kCommandLast, Command(0x8030, static_cast<uint16_t>(10 * at + i))}}),
                       frame++);
             }
         })},
        // Each answer's command set in two PDUs: written out with the first, its fragment in the
        // second carried with it as a copy, and the second written out without its owner.
        {"the other side's command sets in two PDUs while a data set stays open, written out",
         openSet(Pixels(64, 5), 8, [](Chain& a, size_t at, double& frame) {
             for (int i = 0; i < 2; ++i) {
                 const std::vector<uint8_t> command = Command(0x8030, static_cast<uint16_t>(10 * at + i));
                 a.Add(PData({{1, 1, Part(command, 0, 12)}}), frame++);
                 a.Add(PData({{1, kCommandLast, Part(command, 12, command.size())}}), frame++);
             }
         })},
        // The other side's C-STOREs, each whole in one PDU, while a data set stays open: their sets,
        // held with their values shown, are written out with their PDUs and made again from their
        // stretches, in a range held for a window too; one holds a value shown by its first bytes.
        {"the other side's data sets while a data set stays open, written out",
         openSet(Concat({data, data}), 16, [&data](Chain& a, size_t at, double& frame) {
             for (uint16_t i = 0; i < 3; ++i) {
                 std::vector<uint8_t> document(at == 16 && i == 1 ? kDcmSparseValueFloor + 10 : 24);
                 for (size_t k = 0; k < document.size(); ++k) document[k] = static_cast<uint8_t>(k * 7 + at + i);
                 a.Add(PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(100 + 4 * at + i))},
                              {1, kDataLast, Concat({data, ImplicitElement(0x0042, 0x0011, document)})}}),
                       frame++);
             }
         })},
        {"a data set of the requestor open over the whole association",
         openOver(true, Pixels(80, 3), 8, false, stores(2)), false, true, true},
        {"a data set of the acceptor open over the whole association",
         openOver(false, Pixels(80, 11), 8, false, stores(2)), false, true, true},
        {"a data set open, then closed far on",
         openOver(true, Pixels(160, 5), 8, true, stores(1)), false, true, true},
        // One set of each side open at once; the acceptor's ends in the PDU that begins its next
        // message, and the requestor's sends its requests while the acceptor's holds the walk,
        // written out with its own last fragment in the first of them.
        {"two data sets open at once, one each way",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> big = ImplicitElement(0x7FE0, 0x0010, std::vector<uint8_t>(72, 0x5A));
             const std::vector<uint8_t> other = ImplicitElement(0x7FE0, 0x0010, std::vector<uint8_t>(56, 0xA5));
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(7)}}), frame++);
             r.Add(PData({{1, kData, Part(big, 0, 8)}}), frame++);
             a.Add(PData({{1, kCommandLast, StoreCommand(8)}}), frame++);
             a.Add(PData({{1, kData, Part(other, 0, 8)}}), frame++);
             for (size_t at = 8; at < 40; at += 8) {
                 r.Add(PData({{1, kData, Part(big, at, at + 8)}}), frame++);
                 a.Add(PData({{1, kData, Part(other, at, at + 8)}}), frame++);
             }
             a.Add(PData({{1, kDataLast, Part(other, 40, other.size())}, {1, kCommandLast, Command(0x0030, 9)}}), frame++);
             r.Add(PData({{1, kCommandLast, Command(0x8030, 9)}}), frame++);
             a.Add(PData({{1, kCommandLast, StoreCommand(10)}}), frame++);
             a.Add(PData({{1, kData, Part(other, 0, 8)}}), frame++);
             r.Add(PData({{1, kData, Part(big, 40, 48)}}), frame++);
             r.Add(PData({{1, kDataLast, Part(big, 48, big.size())}, {1, kCommandLast, Command(0x0030, 11)}}), frame++);
             for (uint16_t id = 12; id < 16; ++id) r.Add(PData({{1, kCommandLast, Command(0x0030, id)}}), frame++);
             a.Add(PData({{1, kDataLast, Part(other, 8, other.size())}}), frame++);
             a.Add(PData({{1, kCommandLast, StoreResponse(7, 0)}}), frame++);
             r.Add(PData({{1, kCommandLast, StoreResponse(8, 0)}}), frame++);
             Release(r, a, EchoPairs(r, a, 1, frame));
         },
         false, true, true},
        {"a command set open over the other side's PDUs, its data set after it",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> command = StoreCommand(21);
             double frame = EchoPairs(r, a, 1, 5);
             for (size_t at = 0; at < command.size(); at += 16) {
                 const bool last = at + 16 >= command.size();
                 r.Add(PData({{1, static_cast<uint8_t>(last ? kCommandLast : 1), Part(command, at, std::min(command.size(), at + 16))}}),
                       frame++);
                 a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(30 + at))}}), frame++);
             }
             r.Add(PData({{1, kData, Part(data, 0, 12)}}), frame++);
             a.Add(PData({{1, kCommandLast, Command(0x0030, 99)}}), frame++);
             r.Add(PData({{1, kDataLast, Part(data, 12, data.size())}}), frame++);
             Release(r, a, EchoPairs(r, a, 1, frame));
         },
         false, true, true},
        // Its first fragment shares a PDU with the end of the message before it and its command,
        // its last one the PDU of the next command; the other side's PDUs come two to a segment.
        {"an open set sharing its first and last PDUs with other messages, the other side's PDUs sharing segments",
         [&data](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> big = ImplicitElement(0x7FE0, 0x0010, std::vector<uint8_t>(64, 0x33));
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(50)}, {1, kData, Part(data, 0, 10)}}), frame++);
             r.Add(PData({{1, kDataLast, Part(data, 10, data.size())},
                          {1, kCommandLast, StoreCommand(51)},
                          {1, kData, Part(big, 0, 8)}}),
                   frame++);
             for (size_t at = 8; at < 56; at += 8) {
                 a.Add(Concat({PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(60 + at))}}),
                               PData({{1, kCommandLast, StoreCommand(static_cast<uint16_t>(61 + at))}, {1, kDataLast, data}})}),
                       frame++);
                 r.Add(PData({{1, kData, Part(big, at, at + 8)}}), frame++);
             }
             r.Add(PData({{1, kDataLast, Part(big, 56, big.size())}, {1, kCommandLast, Command(0x0030, 52)}}), frame++);
             Release(r, a, EchoPairs(r, a, 1, frame));
         },
         false, true, true},
        {"a hole inside an open set",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> big = ImplicitElement(0x7FE0, 0x0010, std::vector<uint8_t>(600, 0x42));
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{1, kCommandLast, StoreCommand(70)}}), frame++);
             r.Add(PData({{1, kData, Part(big, 0, 8)}}), frame++);
             for (uint16_t i = 0; i < 3; ++i) a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(80 + i))}}), frame++);
             const std::vector<uint8_t> cut = PData({{1, kData, Part(big, 8, 408)}});
             TcpSegment* first = r.Add(Part(cut, 0, 60), frame++);
             for (uint16_t i = 3; i < 6; ++i) a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(80 + i))}}), frame++);
             r.Add(Concat({Part(cut, 200, cut.size()), PData({{1, kData, Part(big, 408, 416)}})}), frame++, first->seq + 200);
             for (uint16_t i = 6; i < 9; ++i) a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(80 + i))}}), frame++);
             r.Add(PData({{1, kDataLast, Part(big, 416, big.size())}}), frame++);
             Release(r, a, EchoPairs(r, a, 1, frame));
         },
         true, true, true},
        {"an open set on a context the association did not negotiate",
         [](Chain& r, Chain& a) {
             Handshake(r, a);
             const std::vector<uint8_t> big = ImplicitElement(0x7FE0, 0x0010, std::vector<uint8_t>(48, 0x17));
             double frame = EchoPairs(r, a, 1, 5);
             r.Add(PData({{3, kCommandLast, StoreCommand(90)}}), frame++);
             for (size_t at = 0; at < big.size(); at += 8) {
                 const bool last = at + 8 >= big.size();
                 r.Add(PData({{3, static_cast<uint8_t>(last ? kDataLast : kData), Part(big, at, at + 8)}}), frame++);
                 a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(91 + at))}}), frame++);
                 a.Add(PData({{3, kCommandLast, Command(0x0030, static_cast<uint16_t>(92 + at))}}), frame++);
             }
             Release(r, a, EchoPairs(r, a, 1, frame));
         },
         true, true, true},
        {"an open set without A-ASSOCIATE PDUs: walked from the start",
         [&data](Chain& r, Chain& a) {
             r.Add({}, 1, 999, 0x10);
             a.Add({}, 2, 4999, 0x10);
             double frame = 4;
             r.Add(PData({{1, kCommandLast, StoreCommand(5)}}), frame++);
             r.Add(PData({{1, kData, Part(data, 0, 10)}}), frame++);
             for (uint16_t i = 0; i < 4; ++i) a.Add(PData({{1, kCommandLast, Command(0x0030, static_cast<uint16_t>(6 + i))}}), frame++);
             r.Add(PData({{1, kDataLast, Part(data, 10, data.size())}}), frame++);
             a.Add(PData({{1, kCommandLast, StoreResponse(5, 0)}}), frame++);
         },
         false, false},
    };
    for (const Row& row : rows) {
      for (const int32_t every : {AssociationDirectory::kResumeEvery, 1}) {
        SCOPED_TRACE(std::string(row.name) + ", a resume point at most every " + std::to_string(every) + " PDUs");
        // The whole extraction, on a connection of its own.
        const std::unique_ptr<TcpConnection> wholeConnection = Connect(row.recipe);
        auto* whole = new CCapturedAssociation;
        whole->connection = wholeConnection.get();
        whole->dataSetKeeping = DataSetKeeping::Shown;
        std::string wholeErrors;
        ExtractAssociationMessages(whole, wholeErrors, 0);
        ASSERT_NE(whole, nullptr);
        std::vector<const PduListNode*> pdus;
        for (const PduListNode* p = whole->pdus; p != nullptr; p = p->next) pdus.push_back(p);
        std::vector<const DimseMessage*> messages;
        for (const DimseMessage* m = whole->messages; m != nullptr; m = m->next) messages.push_back(m);

        const std::unique_ptr<TcpConnection> connection = Connect(row.recipe);
        AssociationDirectory directory;
        directory.ResumeEvery(every);
        directory.WriteOutFrom(2);
        std::string errors;
        ASSERT_EQ(directory.Build(*connection, DataSetKeeping::Shown, nullptr, errors),
                  AssociationDirectory::Outcome::Directory);
        EXPECT_EQ(errors, wholeErrors);
        if (every == 1) {
            EXPECT_EQ(directory.ResumePointCount() > 0, row.resumes);
        }

        // A PDU row per PDU of the whole list, in its order.
        bool anyRemarks = false;
        ASSERT_EQ(directory.PduCount(), pdus.size());
        for (size_t i = 0; i < pdus.size(); ++i) {
            const AssociationDirectory::Pdu p = directory.PduAt(i);
            EXPECT_EQ(p.pduType, pdus[i]->pduType) << i;
            EXPECT_EQ(p.firstFrame, pdus[i]->firstFrame) << i;
            EXPECT_EQ(p.lastFrame, pdus[i]->lastFrame) << i;
            EXPECT_EQ(p.length, PduWire(*pdus[i]).size()) << i;
            bool remarks = pdus[i]->record->diagnostics.head() != nullptr;
            if (const PDataPduRecord* data = pdus[i]->AsPData()) {
                for (const PdvRecord* v = data->pdvs; v != nullptr; v = v->next) remarks = remarks || v->diagnostics.head() != nullptr;
            }
            EXPECT_EQ((p.flags & AssociationDirectory::kRemarks) != 0, remarks) << i;
            anyRemarks = anyRemarks || remarks;
            EXPECT_EQ(p.direction == AssociationDirectory::Direction::FromRequestor,
                      pdus[i]->receiverPort == wholeConnection->acceptorPort &&
                          pdus[i]->receiverIp == wholeConnection->acceptorIp)
                << i;
        }

        if (row.remarked) {
            EXPECT_TRUE(anyRemarks) << "a PDU of this row carries remarks";
        }

        // The units: every message of the whole list once, and every PDU that is no P-DATA-TF or
        // carries a fragment of no message; each found again by its key.
        std::set<std::pair<int32_t, int32_t>> fragments;
        for (const DimseMessage* m : messages) {
            m->fragmentPositions.ForEach([&](int32_t pdu, int32_t pdv) { fragments.emplace(pdu, pdv); });
        }
        size_t pduUnits = 0;
        for (size_t i = 0; i < pdus.size(); ++i) {
            const PDataPduRecord* record = pdus[i]->AsPData();
            bool unit = record == nullptr;
            int32_t pdv = 0;
            for (const PdvRecord* v = record != nullptr ? record->pdvs : nullptr; v != nullptr; v = v->next, ++pdv)
                unit = unit || fragments.count({static_cast<int32_t>(i), pdv}) == 0;
            if (unit) ++pduUnits;
        }
        std::vector<AssociationDirectory::Unit> units;
        for (size_t u = 0; u < directory.UnitCount(); ++u) units.push_back(directory.UnitAt(u));
        ASSERT_EQ(units.size(), messages.size() + pduUnits);
        std::vector<std::string> expected;
        for (size_t u = 0; u < units.size(); ++u) {
            EXPECT_EQ(directory.Find(units[u].Key()), static_cast<int64_t>(u));
            if (units[u].kind == AssociationDirectory::UnitKind::Pdu) {
                ASSERT_LT(static_cast<size_t>(units[u].firstPdu), pdus.size());
                expected.push_back(UnitText(pdus[static_cast<size_t>(units[u].firstPdu)], nullptr));
                continue;
            }
            const DimseMessage* found = nullptr;
            for (const DimseMessage* m : messages) {
                if (m->firstPdu == units[u].firstPdu && m->firstPdv == units[u].firstPdv) found = m;
            }
            ASSERT_NE(found, nullptr) << u;
            EXPECT_EQ(units[u].commandField, found->commandField);
            EXPECT_EQ(units[u].firstFrame, found->firstFrame);
            {
                const DimseCommandSetReload command(*found);
                const bool response = (found->commandField & 0x8000) != 0;
                const uint16_t id = U16Of(found->commandSet, response ? 0x0120 : 0x0110);
                EXPECT_EQ((units[u].flags & AssociationDirectory::kHasMessageId) != 0, id != 0xFFFF);
                if (id != 0xFFFF) {
                    EXPECT_EQ(units[u].messageId, id);
                }
                const uint16_t status = U16Of(found->commandSet, 0x0900);
                if (status != 0xFFFF) {
                    EXPECT_EQ(units[u].status, status);
                }
            }
            expected.push_back(UnitText(nullptr, found));
        }

        if (row.spansOpen && every == 1) {
            // The message open over the most PDUs: a unit inside it is made again from a point
            // inside it.
            size_t open = 0;
            for (size_t u = 0; u < units.size(); ++u) {
                if (units[u].lastPdu - units[u].firstPdu > units[open].lastPdu - units[open].firstPdu) open = u;
            }
            bool inside = false;
            for (size_t u = open + 1; u < units.size() && units[u].firstPdu <= units[open].lastPdu; ++u)
                inside = inside || directory.WalkFrom(u) > open;
            EXPECT_TRUE(inside) << "no walk begins inside the message of row " << open;
        }
        for (size_t u = 0; u < units.size(); ++u) EXPECT_LE(directory.WalkFrom(u), u);

        // Each unit made again alone, then every unit in one range and a range in the middle.
        for (size_t u = 0; u < units.size(); ++u) {
            const std::unique_ptr<AssociationDirectory::Remade> one = directory.Remake(u, u);
            ASSERT_NE(one, nullptr) << u;
            ASSERT_EQ(one->size(), 1u);
            EXPECT_EQ(UnitText(one->Pdu(0), one->Message(0)), expected[u]) << u;
        }
        const std::unique_ptr<AssociationDirectory::Remade> all = directory.Remake(0, units.size() - 1);
        ASSERT_NE(all, nullptr);
        ASSERT_EQ(all->size(), units.size());
        for (size_t u = 0; u < units.size(); ++u) EXPECT_EQ(UnitText(all->Pdu(u), all->Message(u)), expected[u]) << u;
        const size_t middle = units.size() / 2;
        const std::unique_ptr<AssociationDirectory::Remade> some = directory.Remake(middle - 1, middle + 1);
        ASSERT_NE(some, nullptr);
        for (size_t i = 0; i < some->size(); ++i)
            EXPECT_EQ(UnitText(some->Pdu(i), some->Message(i)), expected[middle - 1 + i]);
        EXPECT_EQ(directory.Remake(0, units.size()), nullptr);  // past the rows

        // Visited in ranges: forward ranges continue one walk, a range behind it begins another.
        std::vector<std::string> visited(units.size());
        const auto visit = [&visited](size_t u, const PduListNode* pdu, const DimseMessage* message) {
            visited[u] = UnitText(pdu, message);
        };
        ASSERT_TRUE(directory.Visit(0, middle, visit));
        ASSERT_TRUE(directory.Visit(middle + 2, units.size() - 1, visit));
        ASSERT_TRUE(directory.Visit(middle + 1, middle + 1, visit));  // behind: a fresh walk
        for (size_t u = 0; u < units.size(); ++u) EXPECT_EQ(visited[u], expected[u]) << u;
        EXPECT_FALSE(directory.Visit(units.size() - 1, units.size(), visit));

        whole->connection = nullptr;
        DcmFreeMessageList(whole->messages);
        FreePduList(&whole->pdus);
        delete whole;
      }
    }
}

// The rows of a long association lie in blocks of the temporary file, paged out once the reader
// has passed them and read back when it comes to them again. KEY of a row: its place; a row read
// again is the row the walk wrote there, whether its block is resident, paged out and read back or
// held in memory (the file refused it). Each row of the table reads the rows in another order, each
// reaching places at blocks' edges, the last block's last row and blocks paged out in between.
TEST_F(AssociationDirectoryTest, RowsReadBackFromTheirBlocksAreTheRowsTheWalkMade) {
    // More unit and PDU blocks than a reader keeps resident, the last of each only partly filled.
    constexpr int kPairs = 20000;
    const Recipe recipe = [](Chain& r, Chain& a) {
        Handshake(r, a);
        Release(r, a, EchoPairs(r, a, kPairs, 5));
    };
    const auto unitText = [](const AssociationDirectory::Unit& u) {
        return std::to_string(u.firstFrame) + "/" + std::to_string(u.lastFrame) + "/" + std::to_string(u.firstSeconds) +
               "." + std::to_string(u.firstMicroseconds) + " pdus " + std::to_string(u.firstPdu) + "-" +
               std::to_string(u.lastPdu) + " pdv " + std::to_string(u.firstPdv) + " command " +
               std::to_string(u.commandField) + " id " + std::to_string(u.messageId) + " status " +
               std::to_string(u.status) + " kind " + std::to_string(static_cast<int>(u.kind)) + " type " +
               std::to_string(u.pduType) + " dir " + std::to_string(static_cast<int>(u.direction)) + " flags " +
               std::to_string(u.flags);
    };
    const auto pduText = [](const AssociationDirectory::Pdu& p) {
        return std::to_string(p.firstFrame) + "/" + std::to_string(p.lastFrame) + "/" + std::to_string(p.firstSeconds) +
               "." + std::to_string(p.firstMicroseconds) + " length " + std::to_string(p.length) + " type " +
               std::to_string(p.pduType) + " dir " + std::to_string(static_cast<int>(p.direction)) + " flags " +
               std::to_string(p.flags);
    };

    // The rows as made in memory (the file refusing every block).
    const std::unique_ptr<TcpConnection> memoryConnection = Connect(recipe);
    AssociationDirectory inMemory;
    std::string errors;
    capture::SegmentPager::RefuseForTesting(true);
    const AssociationDirectory::Outcome memoryOutcome =
        inMemory.Build(*memoryConnection, DataSetKeeping::Shown, nullptr, errors);
    capture::SegmentPager::RefuseForTesting(false);
    ASSERT_EQ(memoryOutcome, AssociationDirectory::Outcome::Directory);
    EXPECT_EQ(inMemory.RowBytesHeld(), inMemory.RowBytes());
    const size_t unitCount = inMemory.UnitCount();
    const size_t pduCount = inMemory.PduCount();
    ASSERT_EQ(unitCount, size_t{2} * kPairs + 4);  // the A-ASSOCIATE and A-RELEASE PDUs besides
    ASSERT_EQ(pduCount, unitCount);
    std::vector<std::string> units, pdus;
    for (size_t u = 0; u < unitCount; ++u) units.push_back(unitText(inMemory.UnitAt(u)));
    for (size_t p = 0; p < pduCount; ++p) pdus.push_back(pduText(inMemory.PduAt(p)));

    constexpr size_t kUnitsPerBlock = capture::PagedEntries<AssociationDirectory::Unit>::kPerBlock;
    constexpr size_t kPdusPerBlock = capture::PagedEntries<AssociationDirectory::Pdu>::kPerBlock;
    constexpr size_t kResident = capture::PagedEntries<AssociationDirectory::Unit>::kResidentBlocks;
    static_assert(kUnitsPerBlock * sizeof(AssociationDirectory::Unit) < capture::PagedBlocks::kBlockBytes,
                  "a unit block ends with room for no whole row");
    ASSERT_GT(unitCount, (kResident + 2) * kUnitsPerBlock);
    ASSERT_GT(pduCount, (kResident - 2) * kPdusPerBlock);
    ASSERT_NE(unitCount % kUnitsPerBlock, 0u);
    ASSERT_NE(pduCount % kPdusPerBlock, 0u);

    // Places at each block's edges, and the last.
    const auto edges = [](size_t count, size_t perBlock) {
        std::vector<size_t> places;
        for (size_t start = 0; start < count; start += perBlock) {
            for (const size_t p : {start, start + 1, start + perBlock - 1}) {
                if (p < count) places.push_back(p);
            }
        }
        places.push_back(count - 1);
        return places;
    };
    const auto inOrder = [](size_t count) {
        std::vector<size_t> places(count);
        for (size_t i = 0; i < count; ++i) places[i] = i;
        return places;
    };
    const auto reversed = [&inOrder](size_t count) {
        std::vector<size_t> places = inOrder(count);
        std::reverse(places.begin(), places.end());
        return places;
    };
    // Back and forth between the first and the last blocks, so that each visit meets its block
    // paged out by the ones read between.
    const auto farApart = [](size_t count, size_t perBlock) {
        std::vector<size_t> places;
        const size_t blocks = (count + perBlock - 1) / perBlock;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t front = b * perBlock + b % perBlock;
            const size_t back = (blocks - 1 - b) * perBlock + (count - 1 - (blocks - 1 - b) * perBlock) / 2;
            places.push_back(std::min(front, count - 1));
            places.push_back(std::min(back, count - 1));
        }
        return places;
    };
    struct Order {
        const char* name;
        std::vector<size_t> unitPlaces;
        std::vector<size_t> pduPlaces;
    };
    const Order orders[] = {
        {"in order", inOrder(unitCount), inOrder(pduCount)},
        {"backwards", reversed(unitCount), reversed(pduCount)},
        {"the blocks' edges", edges(unitCount, kUnitsPerBlock), edges(pduCount, kPdusPerBlock)},
        {"the first and last blocks in turn", farApart(unitCount, kUnitsPerBlock), farApart(pduCount, kPdusPerBlock)},
    };

    const std::unique_ptr<TcpConnection> connection = Connect(recipe);
    AssociationDirectory paged;
    std::string pagedErrors;
    ASSERT_EQ(paged.Build(*connection, DataSetKeeping::Shown, nullptr, pagedErrors),
              AssociationDirectory::Outcome::Directory);
    EXPECT_EQ(pagedErrors, errors);
    ASSERT_EQ(paged.UnitCount(), unitCount);
    ASSERT_EQ(paged.PduCount(), pduCount);
    EXPECT_EQ(paged.RowBytes(), inMemory.RowBytes());
    if (capture::SegmentPager::Failure().empty()) {
        EXPECT_LT(paged.RowBytesHeld(), capture::PagedBlocks::kBlockBytes) << "every row block lies in the file";
    }
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        for (const size_t u : order.unitPlaces) {
            ASSERT_EQ(unitText(paged.UnitAt(u)), units[u]) << u;
            // A unit's PDUs are read beside it, as the window reads their remarks marks.
            ASSERT_EQ(pduText(paged.PduAt(static_cast<size_t>(paged.UnitAt(u).firstPdu))),
                      pdus[static_cast<size_t>(paged.UnitAt(u).firstPdu)])
                << u;
        }
        for (const size_t p : order.pduPlaces) ASSERT_EQ(pduText(paged.PduAt(p)), pdus[p]) << p;
    }
    // Every unit found by its key over paged blocks (a search reads rows far apart).
    for (const size_t u : edges(unitCount, kUnitsPerBlock)) EXPECT_EQ(paged.Find(paged.UnitAt(u).Key()), int64_t(u)) << u;
    // A range over a block's edge and the last rows made again, checked against the rows read back.
    for (const auto& [first, last] : {std::pair{kUnitsPerBlock - 2, kUnitsPerBlock + 1},
                                      std::pair{unitCount - 3, unitCount - 1}}) {
        const std::unique_ptr<AssociationDirectory::Remade> fromPaged = paged.Remake(first, last);
        const std::unique_ptr<AssociationDirectory::Remade> fromMemory = inMemory.Remake(first, last);
        ASSERT_NE(fromPaged, nullptr) << first;
        ASSERT_NE(fromMemory, nullptr) << first;
        ASSERT_EQ(fromPaged->size(), last - first + 1);
        for (size_t i = 0; i < fromPaged->size(); ++i) {
            EXPECT_EQ(UnitText(fromPaged->Pdu(i), fromPaged->Message(i)), UnitText(fromMemory->Pdu(i), fromMemory->Message(i)))
                << first + i;
        }
    }
}

}  // namespace
