/*
 * Builds the XML statistics report of one association. BuildAssociationReport makes the document
 * and asks AddPeerToPeer for one element per direction, which holds endpoints, bytes, times and
 * the statistics of the messages received at that direction's far end. AddMessageStatistics picks
 * a settings ServiceClass by its criteria, then counts for the whole class through
 * AddItemStatistics and for groups of tag values through AddCategories. Both paths end in
 * UpdateStatisticsItem. The running totals live in the report tree itself: each step first looks
 * for the element an earlier message left and creates it if there is none. Text nodes of line
 * breaks and tabs are indentation, which the searches pass over by testing for elements.
 */
#include "analyser/statistics/StatisticsReport.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "criteria/CriteriaMatcher.h"
#include "analyser/statistics/StatisticsValueText.h"
#include "analyser/statistics/StatisticsXml.h"
#include "core/DcmElemTree.h"

namespace statistics {

std::string AddressText(const Ipv4Address& a) { return a.Text(); }

namespace {

std::vector<xml::Node> GrandChildren(xml::Node parent, std::string_view childName, std::string_view name) {
    std::vector<xml::Node> out;
    // Gathers over all children called childName, so Items spread over two StatisticsItems lists
    // come back as one list in document order.
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element || c.Name() != childName) continue;
        for (xml::Node g = c.FirstChild(); g; g = g.NextSibling())
            if (g.Type() == xml::NodeType::Element && g.Name() == name) out.push_back(g);
    }
    return out;
}

// The first element child named name whose Name child's text equals text.
xml::Node ChildByName(xml::Node parent, std::string_view name, std::string_view text) {
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element || c.Name() != name) continue;
        if (ChildText(c, "Name") == text) return c;
    }
    return {};
}

// Looks an element up by its 32-bit tag and folds a null set and a failed search into null, which
// HasValue accepts.
DcmElemNode* FindTop(DcmElemNode* set, uint32_t tag) {
    DcmElemNode* node = nullptr;
    if (set == nullptr) return nullptr;
    // The high half is the group and the low half the element: 0x00080060 gives 0x0008 and 0x0060.
    if (DcmFindElemNode(set, nullptr, static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), &node) != 0)
        return nullptr;
    return node;
}

bool HasValue(const DcmElemNode* node) {
    if (node == nullptr) return false;
    // An element with children has a value once there is at least one child; any other needs a
    // pointer and a length above 0.
    return node->hasChildren ? node->children != nullptr : node->value != nullptr && node->valueLength > 0;
}

// Hands HasValue to DcmMatchElemNode in the form of its callback, for the DeepCount search in
// AddItemStatistics.
int AcceptWithValue(const DcmElemNode* node, const void*, int32_t, int32_t, int32_t) { return HasValue(node) ? 1 : 0; }

std::string Lowered(std::string text) {
    // ASCII letters alone, independent of the locale: "7FE0" becomes "7fe0".
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name of the first settings class whose criteria hold for the command set; empty when
// none does (or the first one that does has an empty Name).
std::string ChooseServiceClass(DcmElemNode* commandSet, xml::Node settingsRoot) {
    for (xml::Node cls = settingsRoot.FirstChild(); cls; cls = cls.NextSibling()) {
        if (cls.Type() != xml::NodeType::Element || cls.Name() != "ServiceClass") continue;
        bool failed = false;
        // Keeps a class without any usable criterion from matching everything: at least one Item
        // with a Tag has to be checked.
        bool tested = false;
        // All Items have to hold, while one fitting Value is enough within an Item. With an Item
        // for one tag listing values A and B and a second Item without values, the class fits when
        // the first element matches A or B and the second one is present.
        for (xml::Node item : GrandChildren(cls, "Criteria", "Item")) {
            const std::string tagText = ChildText(item, "Tag");
            if (tagText.empty()) continue;
            DcmElemNode* element = FindTop(commandSet, ReadTagNumber(tagText));
            if (element == nullptr) {
                failed = true;
                break;
            }
            tested = true;
            bool anyValue = false;
            bool matched = false;
            for (xml::Node c = item.FirstChild(); c; c = c.NextSibling()) {
                if (c.Type() != xml::NodeType::Element || c.Name() != "Value") continue;
                anyValue = true;
                if (MatchCriteria(element, c.Text(), 1, 1, 1) != 0) {
                    matched = true;
                    break;
                }
            }
            // An Item without Value children asks just for the element to be present.
            if (anyValue && !matched) {
                failed = true;
                break;
            }
        }
        // Criteria did not hold or there were none, so the next class gets its turn; the first one
        // that passes here and has a Name decides.
        if (failed || !tested) continue;
        xml::Node name = ChildElement(cls, "Name");
        if (!name) continue;  // a class without a name is passed over
        return name.Text();
    }
    return {};
}

// The report category of cls that holds every (tag, value) pair, or null.
xml::Node FindCategory(xml::Node cls, const std::map<std::string, std::string>& pairs) {
    for (xml::Node cat = cls.FirstChild(); cat; cat = cat.NextSibling()) {
        if (cat.Type() != xml::NodeType::Element || cat.Name() != "Category") continue;
        const std::vector<xml::Node> items = GrandChildren(cat, "CategoryTags", "Item");
        bool all = true;
        // An empty map would fit the first category. AddCategories never passes one, since it goes
        // on only after finding at least one tag.
        for (const auto& [tag, value] : pairs) {
            bool found = false;
            for (xml::Node item : items)
                if (ChildText(item, "Tag") == tag && ChildText(item, "Value") == value) {
                    found = true;
                    break;
                }
            if (!found) {
                all = false;
                break;
            }
        }
        if (all) return cat;
    }
    return {};
}

// The Label of the first settings category tag item with that Tag text; empty without one.
std::string CategoryLabel(const std::vector<xml::Node>& items, const std::string& tag) {
    for (xml::Node item : items)
        if (ChildText(item, "Tag") == tag) return ChildText(item, "Label");
    return {};
}

// Groups a message by the values of each settings category's tags and counts it in the report
// category for that combination. With one tag whose values run CT, CT, MR, the first message
// creates a category, the second is counted in it and the third creates another.
void AddCategories(const DimseMessage& message, xml::Document& report, xml::Node reportClass, xml::Node settingsClass,
                   const std::string& characterSet) {
    for (xml::Node cat = settingsClass.FirstChild(); cat; cat = cat.NextSibling()) {
        if (cat.Type() != xml::NodeType::Element || cat.Name() != "Category") continue;
        const std::vector<xml::Node> tagItems = GrandChildren(cat, "CategoryTags", "Item");
        // Being sorted, the map also fixes the order in which the Items of a new category are
        // written.
        std::map<std::string, std::string> pairs;  // tag text -> value text, ascending
        bool absent = false;
        bool found = false;
        for (xml::Node item : tagItems) {
            xml::Node tagNode = ChildElement(item, "Tag");
            if (!tagNode) continue;
            const std::string tag = tagNode.Text();
            if (tag.empty()) continue;
            const DcmElemNode* element = FindTop(message.dataSet, ReadTagNumber(tag));
            // One missing element takes the message out of this category. An element that is
            // present but empty still counts and groups under the empty value.
            if (element == nullptr) {
                absent = true;
                break;
            }
            found = true;
            // A tag listed twice is formatted once and makes a single pair.
            if (!pairs.contains(tag)) pairs.emplace(tag, HasValue(element) ? FormatElementValue(element, characterSet) : "");
        }
        // Also passes over a settings category that names no tags.
        if (absent || !found) continue;
        xml::Node target = FindCategory(reportClass, pairs);
        if (!target) {
            xml::Node category = report.CreateElement("Category");
            xml::Node tags = report.CreateElement("CategoryTags");
            AppendText(report, tags, "\n\t\t\t\t\t");
            for (const auto& [tag, value] : pairs) {
                AppendText(report, tags, "\n\t\t\t\t\t");
                xml::Node item = report.CreateElement("Item");
                AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Tag", tag);
                AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Value", value);
                // The label comes from the settings and plays no part in finding the category
                // again.
                AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Label", CategoryLabel(tagItems, tag));
                AppendText(report, item, "\n\t\t\t\t\t");
                tags.AppendChild(item);
            }
            AppendText(report, tags, "\n\t\t\t\t\t");
            category.AppendChild(tags);
            target = reportClass.AppendChild(category);
        }
        // The category is the parent here, so its totals are kept apart from those of the class
        // around it.
        AddItemStatistics(message, target, GrandChildren(cat, "StatisticsItems", "Item"), report);
    }
}

}  // namespace

std::optional<xml::Document> CreateStatisticsReport() {
    xml::Document doc;
    // The XML declaration may stand only at the very start of a document, and the stylesheet
    // instruction has to come before the root element.
    doc.AppendChild(doc.CreateProcessingInstruction("xml", "version='1.0'"));
    doc.AppendChild(doc.CreateProcessingInstruction(
        "xml-stylesheet", std::string("type=\"text/xsl\" href=\"") + kReportStylesheetName + "\""));
    doc.AppendChild(doc.CreateComment("PALINDOR created statistics report."));
    xml::Node root = doc.AppendChild(doc.CreateElement("DICOMStatistics"));
    root.SetAttribute("CreatedBy", "Sondrel Version 2.00");
    return doc;
}

std::optional<xml::Document> BuildAssociationReport(const CCapturedAssociation* association,
                                                    const xml::Document* settings, std::string_view title) {
    // Missing settings give no report at all, whereas a missing association, connection or segment
    // chain gives a report with nothing but its root.
    if (settings == nullptr) return std::nullopt;
    std::optional<xml::Document> report = CreateStatisticsReport();
    if (!report) return report;
    if (association == nullptr || association->connection == nullptr) return report;
    const TcpConnection& c = *association->connection;
    const TcpSegment* req = c.requestorChain;
    const TcpSegment* acc = c.acceptorChain;
    if (req == nullptr && acc == nullptr) return report;

    xml::Document& doc = *report;
    xml::Node root = doc.Root();
    xml::Node assoc = doc.CreateElement("Association");
    AppendText(doc, root, "\n\t");
    // Children are collected in a fragment; appending it moves them into the element and leaves
    // the fragment empty.
    xml::Node fragment = doc.CreateFragment();
    if (!title.empty()) AppendTextElement(doc, fragment, "\n\t\t", "Title", title);
    const TcpSegment* first = req;
    // Picks the chain whose first segment is earlier, comparing microseconds when the seconds are
    // equal: 100 s 500 µs against 100 s 200 µs takes the second. If one chain is missing the other
    // is used; the test above ensures there is one.
    if (first == nullptr || (acc != nullptr && (acc->seconds < req->seconds ||
                                                (acc->seconds == req->seconds && acc->microseconds < req->microseconds))))
        first = acc;
    AppendTextElement(doc, fragment, "\n\t\t", "StartTime", std::to_string(first->seconds));
    // Direction 0 runs from requestor to acceptor, 1 the other way. The returned element is not
    // attached yet, so it is appended here.
    for (int direction = 0; direction < 2; ++direction)
        if (xml::Node p2p = AddPeerToPeer(*association, doc, fragment, direction, settings)) fragment.AppendChild(p2p);
    AppendText(doc, fragment, "\n\t");
    assoc.AppendChild(fragment);
    root.AppendChild(assoc);
    AppendText(doc, root, "\n");
    return report;
}

xml::Node AddPeerToPeer(const CCapturedAssociation& association, xml::Document& report, xml::Node parent,
                        int direction, const xml::Document* settings) {
    // Returns before touching the parent, so no stray indentation is left when there is nothing to
    // add.
    if (settings == nullptr || association.connection == nullptr) return {};
    const TcpConnection& c = *association.connection;
    xml::Node p2p = report.CreateElement("PeerToPeer");
    // The line break goes into the parent now and the element is appended by the caller
    // afterwards, which puts the indentation in front of it. AddTimeSequence works the same way.
    AppendText(report, parent, "\n\t\t");
    const bool forward = direction == 0;
    const Ipv4Address& fromIp = forward ? c.requestorIp : c.acceptorIp;
    const Ipv4Address& toIp = forward ? c.acceptorIp : c.requestorIp;
    const uint16_t fromPort = forward ? c.requestorPort : c.acceptorPort;
    const uint16_t toPort = forward ? c.acceptorPort : c.requestorPort;
    uint64_t bytes = 0;
    // Walks the sender's whole chain. The sum is 64 bits wide, and lengths of 0 or below are left
    // out.
    for (const TcpSegment* s = forward ? c.requestorChain : c.acceptorChain; s != nullptr; s = s->next)
        if (s->wireLength > 0) bytes += static_cast<uint64_t>(s->wireLength);

    xml::Node fragment = report.CreateFragment();
    AppendTextElement(report, fragment, "\n\t\t\t", "FromIP", AddressText(fromIp));
    AppendTextElement(report, fragment, "\n\t\t\t", "FromPort", std::to_string(fromPort));
    AppendTextElement(report, fragment, "\n\t\t\t", "ToIP", AddressText(toIp));
    AppendTextElement(report, fragment, "\n\t\t\t", "ToPort", std::to_string(toPort));
    AppendTextElement(report, fragment, "\n\t\t\t", "Bytes", std::to_string(bytes));

    uint32_t reqS = 0, reqU = 0, accS = 0, accU = 0;
    std::vector<TimeSequenceItem> reqItems, accItems;
    // One call yields the times of both directions; this element uses the half that belongs to its
    // sender.
    CCaptureReader::GetTransferTimes(&association.requestorBursts, &association.acceptorBursts, reqS, reqU, accS, accU,
                                     &reqItems, &accItems);
    AppendTextElement(report, fragment, "\n\t\t\t", "Time", forward ? SecondsText(reqS, reqU) : SecondsText(accS, accU));
    const std::vector<TimeSequenceItem>& items = forward ? reqItems : accItems;
    if (!items.empty())
        if (xml::Node sequence = AddTimeSequence(&items, report, fragment)) fragment.AppendChild(sequence);

    // A message belongs to the direction whose receiving end matches its receiver in both address
    // and port, so the two PeerToPeer elements split the messages between them.
    for (const DimseMessage* m = association.messages; m != nullptr; m = m->next)
        if (m->receiverIp == toIp && m->receiverPort == toPort) AddMessageStatistics(m, report, fragment, settings);
    AppendText(report, fragment, "\n\t\t");
    p2p.AppendChild(fragment);
    return p2p;
}

xml::Node AddTimeSequence(const std::vector<TimeSequenceItem>* items, xml::Document& report, xml::Node parent) {
    if (items == nullptr) return {};
    xml::Node sequence = report.CreateElement("TimeSequence");
    AppendText(report, parent, "\n\t\t\t");
    // No reference is passed, so the items are appended in the order of the vector.
    for (const TimeSequenceItem& t : *items) AppendTimeSequenceItem(report, sequence, t);
    AppendText(report, sequence, "\n\t\t\t");
    return sequence;
}

xml::Node AppendTimeSequenceItem(xml::Document& report, xml::Node sequence, const TimeSequenceItem& t,
                                 xml::Node reference) {
    // Indentation and item both go in before the same reference, which keeps them in this order.
    // In the DOM a null reference means the end of the list.
    sequence.InsertBefore(report.CreateText("\n\t\t\t\t"), reference);
    xml::Node item = report.CreateElement("Item");
    AppendTextElement(report, item, "\n\t\t\t\t\t", "StartSecond", std::to_string(t.startSeconds));
    AppendTextElement(report, item, "\n\t\t\t\t\t", "StartMicrosecond", std::to_string(t.startMicroseconds));
    AppendTextElement(report, item, "\n\t\t\t\t\t", "EndSecond", std::to_string(t.endSeconds));
    AppendTextElement(report, item, "\n\t\t\t\t\t", "EndMicrosecond", std::to_string(t.endMicroseconds));
    AppendText(report, item, "\n\t\t\t\t");
    return sequence.InsertBefore(item, reference);
}

// Does nothing without a command set, without settings or when no settings class fits, so such
// messages leave no trace in the report.
void AddMessageStatistics(const DimseMessage* message, xml::Document& report, xml::Node parent,
                          const xml::Document* settings) {
    if (message == nullptr || !message->HasCommandSet() || settings == nullptr) return;
    // Created before commandSet is read below and alive until the function returns.
    const DimseCommandSetReload command(*message);
    xml::Node settingsRoot = settings->Root();
    if (!settingsRoot || settingsRoot.Name() != "StatisticsSetting") return;
    const std::string name = ChooseServiceClass(message->commandSet, settingsRoot);
    if (name.empty()) return;
    // Searches again by name, so the first settings class of that name supplies the items, even if
    // a later one with the same name met the criteria.
    xml::Node settingsClass = ChildByName(settingsRoot, "ServiceClass", name);
    if (!settingsClass) return;

    // The parent is the fragment of one direction, so a service class is counted separately for
    // each direction. Later messages of the same class find the element made here.
    xml::Node reportClass = ChildByName(parent, "ServiceClass", name);
    if (!reportClass) {
        AppendText(report, parent, "\n\t\t\t");
        xml::Node created = report.CreateElement("ServiceClass");
        AppendTextElement(report, created, "\n\t\t\t\t", "Name", name);
        AppendText(report, created, "\n\t\t\t");
        reportClass = parent.AppendChild(created);
    }
    // Items for the whole class come first, then the categories, so one message can raise a total
    // in both places.
    AddItemStatistics(*message, reportClass, GrandChildren(settingsClass, "StatisticsItems", "Item"), report);
    AddCategories(*message, report, reportClass, settingsClass, SpecificCharacterSetOf(message->dataSet));
}

void AddItemStatistics(const DimseMessage& message, xml::Node parent, const std::vector<xml::Node>& items,
                       xml::Document& report) {
    // Read at most once per call, and just when some value really has to be formatted.
    std::optional<std::string> characterSet;
    for (xml::Node item : items) {
        const std::string tag = ChildText(item, "Tag");
        const std::string action = ChildText(item, "Action");
        // A settings item needs both a Tag and an Action; the Label may be empty.
        if (tag.empty() || action.empty()) continue;
        const std::string label = ChildText(item, "Label");
        DcmElemNode* element = FindTop(message.dataSet, ReadTagNumber(tag));
        const bool valued = HasValue(element);
        auto format = [&](const DcmElemNode* e) {
            if (!characterSet) characterSet = SpecificCharacterSetOf(message.dataSet);
            return FormatElementValue(e, *characterSet);
        };
        std::string value;
        // An element with a value at the top of the data set is enough. Otherwise DcmMatchElemNode
        // searches with the lowered tag as its mask. However many elements match, the message adds
        // 1.
        if (action == "DeepCount") {
            if (!valued) {
                DcmElemNode* found = nullptr;
                const std::string mask = Lowered(tag);
                if (message.dataSet == nullptr ||
                    DcmMatchElemNode(message.dataSet, mask.c_str(), &found, &mask, AcceptWithValue, 0, 0) != 0 ||
                    found == nullptr)
                    continue;
            }
        } else if (action == "AcumulateFrame") {
            if (!valued) {
                // Without a value under the item's own tag, a filled Pixel Data element
                // (7FE0,0010) stands for a single frame. Lacking that too, the message adds
                // nothing.
                if (!HasValue(FindTop(message.dataSet, 0x7FE00010u))) continue;
                value.push_back('1');  // one frame
            } else {
                value = format(element);
                if (value.empty()) continue;
            }
        } else if (action == "UniqCount") {
            if (!valued) continue;
            value = format(element);
            // An element can have a value and still format to empty text, which is not collected.
            if (value.empty()) continue;
        } else if (!valued) {
            // Count, like any action not named above, just needs a value to be there; its text is
            // not used and stays empty.
            continue;
        }
        UpdateStatisticsItem(parent, report, tag, value, action, label);
    }
}

// Finds or creates the Item for this action and tag below the parent, a class or a category, and
// then applies the action to its Value children.
void UpdateStatisticsItem(xml::Node parent, xml::Document& report, std::string_view tag, std::string_view value,
                          std::string_view action, std::string_view label) {
    xml::Node list = ChildElement(parent, "StatisticsItems");
    if (!list) {
        AppendText(report, parent, "\n\t\t\t\t");
        list = parent.AppendChild(report.CreateElement("StatisticsItems"));
    }
    xml::Node item;
    for (xml::Node c = list.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element || c.Name() != "Item") continue;
        // Action and tag together identify an Item, so one tag can carry a Count and a UniqCount
        // side by side. The label is not compared; the first one written stays.
        if (ChildText(c, "Action") == action && ChildText(c, "Tag") == tag) {
            item = c;
            break;
        }
    }
    if (!item) {
        AppendText(report, list, "\n\t\t\t\t\t");
        item = list.AppendChild(report.CreateElement("Item"));
    }
    // Fills in whichever child is missing, so a new Item gets all three and an existing one is
    // left as it is.
    if (!ChildElement(item, "Action")) AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Action", action);
    if (!ChildElement(item, "Tag")) AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Tag", tag);
    if (!ChildElement(item, "Label")) AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Label", label);

    xml::Node first = ChildElement(item, "Value");
    if (action == "UniqCount") {
        // One Value child is kept per distinct text: CT, MR, CT leaves two, and their number is
        // the unique count.
        for (xml::Node c = item.FirstChild(); c; c = c.NextSibling())
            if (c.Type() == xml::NodeType::Element && c.Name() == "Value" && c.Text() == value) return;
        AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Value", value);
    } else if (action == "Count" || action == "DeepCount") {
        // The first message writes "1", and each later one reads the text back and raises it, so
        // three messages give 3.
        if (first)
            first.SetText(CountText(ReadDecimal(first.Text()) + 1));
        else
            AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Value", "1");
    } else if (action == "AcumulateFrame") {
        // The first frame count is stored as its own text; later ones are added as numbers, so
        // "10" followed by "1" gives 11.
        if (first) {
            const int64_t a = ReadDecimal(first.Text());
            const int64_t b = ReadDecimal(value);
            int64_t sum = 0;
            // On overflow the sum sticks at the largest 64-bit value if the addend is positive and
            // becomes 0 if it is negative, instead of wrapping around.
            if (__builtin_add_overflow(a, b, &sum)) sum = b > 0 ? INT64_MAX : 0;
            first.SetText(CountText(sum));
        } else {
            AppendTextElement(report, item, "\n\t\t\t\t\t\t", "Value", value);
        }
    }
}

// Looks at the first segment of each chain and takes the later second: 100 and 103 give 103. With
// one chain that chain's second is used, and with no connection or no segments the result is 0.
uint32_t AssociationStartSecond(const CCapturedAssociation& association) {
    if (association.connection == nullptr) return 0;
    const TcpSegment* req = association.connection->requestorChain;
    const TcpSegment* acc = association.connection->acceptorChain;
    if (req == nullptr) return acc != nullptr ? acc->seconds : 0;
    if (acc == nullptr) return req->seconds;
    return std::max(req->seconds, acc->seconds);
}

}  // namespace statistics
