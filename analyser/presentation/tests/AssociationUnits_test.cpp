// The units of an association, listed at once or one at a time over several steps: each message
// once at its first fragment, a P-DATA-TF once at its first PDV of no message, every other PDU
// as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociationUnits.h"

namespace {

// An association of many messages of two fragments each: PDU 1 + i carries the command of
// message i, then the data set of message i - 1; every 1000th such PDU also carries a PDV of no
// message, first in the PDU or last. A release request and reply stand at both ends.
struct Association {
    std::vector<std::unique_ptr<PduListNode>> pdus;
    std::vector<std::unique_ptr<DimseMessage>> messages;
    std::vector<std::string> expected;  // "P<position>" or "M<number>" in wire order

    Association(int32_t count, bool backwards, bool listedOutOfOrder) {
        auto fixed = [this](uint8_t type) {
            auto node = std::make_unique<PduListNode>();
            node->pduType = type;
            node->record = std::make_unique<FixedPduRecord>(type);
            pdus.push_back(std::move(node));
        };
        // PDVs of a P-DATA-TF, each the message it belongs to (-1 none), in order.
        // The places of each message's fragments, as they are added.
        std::vector<FragmentPlaces::Writer> places(static_cast<size_t>(count));
        auto pdata = [this, &places](const std::vector<int32_t>& owners) {
            auto node = std::make_unique<PduListNode>();
            node->pduType = 4;
            auto record = std::make_unique<PDataPduRecord>();
            PdvRecord** tail = &record->pdvs;
            for (size_t v = 0; v < owners.size(); ++v) {
                *tail = new PdvRecord;
                tail = &(*tail)->next;
                if (owners[v] >= 0)
                    places[static_cast<size_t>(owners[v])].Add(static_cast<int32_t>(pdus.size()), static_cast<int32_t>(v));
            }
            node->record = std::move(record);
            pdus.push_back(std::move(node));
        };
        for (int32_t i = 0; i < count; ++i) messages.push_back(std::make_unique<DimseMessage>());
        fixed(5);
        expected.push_back("P0");
        for (int32_t i = 0; i < count; ++i) {
            const std::string position = "P" + std::to_string(pdus.size());
            std::vector<int32_t> owners = {i};
            if (i > 0) owners.push_back(i - 1);
            if (i % 1000 == 7) {
                owners.insert(owners.begin(), -1);
                expected.push_back(position);
            }
            expected.push_back("M" + std::to_string(i));
            if (i % 1000 == 500) {
                owners.push_back(-1);
                expected.push_back(position);
            }
            pdata(owners);
        }
        pdata({count - 1});
        fixed(6);
        expected.push_back("P" + std::to_string(pdus.size() - 1));
        for (size_t i = 0; i < messages.size(); ++i) messages[i]->fragmentPositions = places[i].Take();
        for (size_t i = 0; i + 1 < pdus.size(); ++i) pdus[i]->next = pdus[i + 1].get();
        for (size_t i = 0; i + 1 < messages.size(); ++i) messages[i]->next = messages[i + 1].get();
        // Messages listed otherwise than by their first fragments (the assembly lists them so):
        // 101 before 100, and the last first.
        if (listedOutOfOrder) {
            DimseMessage* m99 = messages[99].get();
            DimseMessage* m100 = messages[100].get();
            DimseMessage* m101 = messages[101].get();
            m99->next = m101;
            m100->next = m101->next;
            m101->next = m100;
            DimseMessage* last = messages.back().get();
            messages[messages.size() - 2]->next = nullptr;
            last->next = messages.front().get();
            head = last;
        } else {
            head = messages.front().get();
        }
        // A message that lists its fragments out of wire order is still found at its first.
        if (backwards) {
            FragmentPlaces& places = messages[static_cast<size_t>(count / 2)]->fragmentPositions;
            std::vector<int32_t> p = places.Flat();
            std::swap(p[0], p[2]);
            std::swap(p[1], p[3]);
            places = FragmentPlaces(p);
        }
    }
    ~Association() {
        for (auto& m : messages) m->next = nullptr;
    }

    std::string Name(const PduListNode* pdu, const DimseMessage* message) {
        if (names.empty()) {
            for (size_t i = 0; i < pdus.size(); ++i) names[pdus[i].get()] = "P" + std::to_string(i);
            for (size_t i = 0; i < messages.size(); ++i) names[messages[i].get()] = "M" + std::to_string(i);
        }
        const auto found = names.find(pdu != nullptr ? static_cast<const void*>(pdu) : message);
        return found != names.end() ? found->second : "?";
    }
    std::unordered_map<const void*, std::string> names;
    DimseMessage* head = nullptr;  // of the message list
};

TEST(AssociationUnits, AWalkOverStepsListsWhatTheWholeListingDoes) {
    const struct {
        const char* name;
        bool backwards;
        bool listedOutOfOrder;
    } cases[] = {{"fragments in order", false, false},
                 {"a message lists its fragments backwards", true, false},
                 {"messages listed otherwise than by their first fragments", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Association a(10000, c.backwards, c.listedOutOfOrder);
        const PduListNode* first = a.pdus.front().get();
        const DimseMessage* messages = a.head;

        std::vector<std::string> whole;
        ForEachAssociationUnit(
            first, messages, [&](const PduListNode& p) { whole.push_back(a.Name(&p, nullptr)); },
            [&](const DimseMessage& m) { whole.push_back(a.Name(nullptr, &m)); });
        EXPECT_EQ(whole, a.expected);

        // Readied in steps with no time to spare, then one unit at a time.
        AssociationUnitWalk walk(first, messages);
        const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        int steps = 1;
        while (!walk.Prepare(past)) ++steps;
        EXPECT_GT(steps, 1);
        std::vector<std::string> stepped;
        const PduListNode* pdu = nullptr;
        const DimseMessage* message = nullptr;
        while (walk.Next(pdu, message)) {
            EXPECT_NE(pdu == nullptr, message == nullptr);
            stepped.push_back(a.Name(pdu, message));
        }
        EXPECT_EQ(pdu, nullptr);
        EXPECT_EQ(message, nullptr);
        EXPECT_FALSE(walk.Next(pdu, message));
        EXPECT_EQ(stepped, a.expected);

        // Without messages every PDU is a unit.
        AssociationUnitWalk pdusOnly(first, nullptr);
        size_t count = 0;
        while (pdusOnly.Next(pdu, message)) {
            EXPECT_EQ(a.Name(pdu, nullptr), "P" + std::to_string(count));
            ++count;
        }
        EXPECT_EQ(count, a.pdus.size());
    }
}

}  // namespace
