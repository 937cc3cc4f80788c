#include "analyser/statistics/ReportMerge.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsXml.h"

namespace statistics {
namespace {

bool IsElement(xml::Node n, std::string_view name) { return IsElementNamed(n, name); }

std::vector<xml::Node> Elements(xml::Node parent, std::string_view name) {
    std::vector<xml::Node> out;
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling())
        if (IsElement(c, name)) out.push_back(c);
    return out;
}

struct Direction {
    std::string_view address;
    std::string_view port;
    bool towards;  // ToIP/ToPort, else FromIP/FromPort

    bool Holds(xml::Node p2p) const {
        if (ChildText(p2p, towards ? "ToIP" : "FromIP") != address) return false;
        return port == "0" || ChildText(p2p, towards ? "ToPort" : "FromPort") == port;
    }
};

// The first PeerToPeer in document order that holds the direction; with a title, only those
// whose Association has that Title. PeerToPeer elements are not searched inside.
xml::Node FindPeerToPeer(xml::Node node, const Direction& d, const std::string* title) {
    for (xml::Node c = node.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element) continue;
        if (c.Name() == "PeerToPeer") {
            if (!d.Holds(c)) continue;
            if (title != nullptr) {
                xml::Node parent = c.Parent();
                if (!IsElement(parent, "Association") || ChildText(parent, "Title") != *title) continue;
            }
            return c;
        }
        if (xml::Node found = FindPeerToPeer(c, d, title)) return found;
    }
    return {};
}

// The first StartTime of an Association (with that Title when given), in document order.
xml::Node FindStartTime(xml::Node node, const std::string* title) {
    for (xml::Node c = node.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element || c.Name() == "PeerToPeer") continue;
        if (c.Name() == "Association" && (title == nullptr || ChildText(c, "Title") == *title))
            if (xml::Node start = ChildElement(c, "StartTime")) return start;
        if (xml::Node found = FindStartTime(c, title)) return found;
    }
    return {};
}

xml::Node FirstAssociation(xml::Node node) {
    for (xml::Node c = node.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element) continue;
        if (c.Name() == "Association") return c;
        if (xml::Node found = FirstAssociation(c)) return found;
    }
    return {};
}

// Appends (or inserts before reference) a deep copy of node, which may belong to any document.
xml::Node PutCopy(xml::Node parent, xml::Node node, xml::Node reference = {}) {
    const bool same = parent.raw() != nullptr && node.raw() != nullptr && parent.raw()->doc == node.raw()->doc;
    const xml::Node copy = same ? node.Clone(true) : node;
    return reference ? parent.InsertBefore(copy, reference) : parent.AppendChild(copy);
}

std::string Joined(const std::string& a, const std::string& b, const char* differ) { return a == b ? a : differ; }

std::optional<uint64_t> ReadUnsigned(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const int64_t v = ReadDecimal(text);
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

int64_t Add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : 0;
    return sum;
}

bool Before(const TimeSequenceItem& a, uint32_t s, uint32_t u) {
    return a.startSeconds < s || (a.startSeconds == s && a.startMicroseconds < u);
}

bool EndsBefore(uint32_t s1, uint32_t u1, uint32_t s2, uint32_t u2) { return s1 < s2 || (s1 == s2 && u1 < u2); }

}  // namespace

std::optional<xml::Document> MergeFilteredReport(const xml::Document* accumulated, const xml::Document* report,
                                                 std::string_view address, std::string_view port,
                                                 std::string_view currentTitle, std::string_view summaryTitle) {
    if (accumulated == nullptr || report == nullptr || address.empty() || port.empty()) return std::nullopt;
    const xml::Node accDoc = accumulated->AsNode();
    const xml::Node newDoc = report->AsNode();
    const std::string summary(summaryTitle);

    const Direction towards{address, port, true};
    const Direction from{address, port, false};
    const xml::Node newTo = FindPeerToPeer(newDoc, towards, nullptr);
    if (!newTo) return std::nullopt;
    xml::Node accTo;
    xml::Node accStart;
    if (!summary.empty()) {
        accTo = FindPeerToPeer(accDoc, towards, &summary);
        if (accTo) accStart = FindStartTime(accDoc, &summary);
    }
    const bool underTitle = static_cast<bool>(accTo);
    if (!accTo) {
        accTo = FindPeerToPeer(accDoc, towards, nullptr);
        accStart = FindStartTime(accDoc, nullptr);
    }
    if (!accTo) return std::nullopt;
    const xml::Node newStart = FindStartTime(newDoc, nullptr);
    const xml::Node newFrom = FindPeerToPeer(newDoc, from, nullptr);
    xml::Node accFrom = underTitle ? FindPeerToPeer(accDoc, from, &summary) : xml::Node();
    if (!accFrom) accFrom = FindPeerToPeer(accDoc, from, nullptr);
    if (!newFrom || !accFrom) return std::nullopt;

    std::optional<xml::Document> merged = CreateStatisticsReport();
    if (!merged) return merged;
    xml::Document& doc = *merged;
    xml::Node root = doc.Root();

    if (!currentTitle.empty()) {
        if (xml::Node newAssociation = FirstAssociation(newDoc)) {
            xml::Node titled = ChildElement(newAssociation, "Title");
            if (titled) {
                xml::Node copy = PutCopy(root, newAssociation);
                ChildElement(copy, "Title").SetText(currentTitle);
            } else {
                AppendText(doc, root, "\n\t");
                xml::Node copy = PutCopy(root, newAssociation);
                AppendTextElement(doc, copy, "\n\t\t", "Title", currentTitle);
            }
            AppendText(doc, root, "\n");
        }
    }

    xml::Node assoc = doc.CreateElement("Association");
    AppendText(doc, root, "\n\t");
    if (!summary.empty()) {
        AppendTextElement(doc, assoc, "\n\t\t", "Title", summary);
        AppendText(doc, root, "\n\t");
    }

    xml::Node chosen;
    if (accStart && newStart) {
        const std::optional<uint64_t> a = ReadUnsigned(accStart.Text());
        const std::optional<uint64_t> b = ReadUnsigned(newStart.Text());
        if (a && b)
            chosen = *b < *a ? newStart : accStart;
        else if (a)
            chosen = accStart;
        else if (b)
            chosen = newStart;
    } else {
        chosen = accStart ? accStart : newStart;
    }
    if (chosen) {
        AppendText(doc, assoc, "\n\t\t");
        PutCopy(assoc, chosen);
        AppendText(doc, root, "\n\t");
    }

    xml::Node fragment = doc.CreateFragment();
    if (xml::Node p = MergePeerToPeer(doc, fragment, accTo, newTo)) fragment.AppendChild(p);
    if (xml::Node p = MergePeerToPeer(doc, fragment, accFrom, newFrom)) fragment.AppendChild(p);
    AppendText(doc, fragment, "\n\t");
    assoc.AppendChild(fragment);
    root.AppendChild(assoc);
    AppendText(doc, root, "\n");
    return merged;
}

xml::Node MergePeerToPeer(xml::Document& report, xml::Node parent, xml::Node first, xml::Node second) {
    if (!first || !second) return {};
    xml::Node p2p = report.CreateElement("PeerToPeer");
    AppendText(report, parent, "\n\t\t");
    xml::Node fragment = report.CreateFragment();
    AppendTextElement(report, fragment, "\n\t\t\t", "FromIP",
                      Joined(ChildText(first, "FromIP"), ChildText(second, "FromIP"), "x.x.x.x"));
    AppendTextElement(report, fragment, "\n\t\t\t", "FromPort",
                      Joined(ChildText(first, "FromPort"), ChildText(second, "FromPort"), "x"));
    AppendTextElement(report, fragment, "\n\t\t\t", "ToIP",
                      Joined(ChildText(first, "ToIP"), ChildText(second, "ToIP"), "x.x.x.x"));
    AppendTextElement(report, fragment, "\n\t\t\t", "ToPort",
                      Joined(ChildText(first, "ToPort"), ChildText(second, "ToPort"), "x"));
    AppendTextElement(report, fragment, "\n\t\t\t", "Bytes",
                      CountText(Add(ReadDecimal(ChildText(first, "Bytes")), ReadDecimal(ChildText(second, "Bytes")))));

    std::vector<TimeSequenceItem> firstItems, secondItems;
    for (xml::Node sequence : Elements(first, "TimeSequence")) ReadTimeSequenceItems(Elements(sequence, "Item"), firstItems);
    for (xml::Node sequence : Elements(second, "TimeSequence"))
        ReadTimeSequenceItems(Elements(sequence, "Item"), secondItems);
    MergeIntervalLists(firstItems, secondItems);
    uint64_t seconds = 0;
    uint64_t micro = 0;
    for (const TimeSequenceItem& t : firstItems) {
        if (EndsBefore(t.endSeconds, t.endMicroseconds, t.startSeconds, t.startMicroseconds)) continue;
        int64_t s = static_cast<int64_t>(t.endSeconds) - t.startSeconds;
        int64_t u = static_cast<int64_t>(t.endMicroseconds) - t.startMicroseconds;
        if (u < 0) {
            u += 1000000;
            --s;
        }
        seconds += static_cast<uint64_t>(s);
        micro += static_cast<uint64_t>(u);
        seconds += micro / 1000000;
        micro %= 1000000;
    }
    AppendTextElement(report, fragment, "\n\t\t\t", "Time", SecondsText(seconds, static_cast<uint32_t>(micro)));
    if (!firstItems.empty())
        if (xml::Node sequence = AddTimeSequence(&firstItems, report, fragment)) fragment.AppendChild(sequence);

    for (xml::Node cls : Elements(first, "ServiceClass")) PutCopy(fragment, cls);
    for (xml::Node cls : Elements(second, "ServiceClass")) {
        const std::string name = ChildText(cls, "Name");
        xml::Node target;
        for (xml::Node c = fragment.FirstChild(); c; c = c.NextSibling())
            if (IsElement(c, "ServiceClass") && ChildText(c, "Name") == name) {
                target = c;
                break;
            }
        if (target)
            MergeServiceClass(target, cls);
        else
            PutCopy(fragment, cls);
    }
    AppendText(report, fragment, "\n\t\t");
    p2p.AppendChild(fragment);
    return p2p;
}

void ReadTimeSequenceItems(const std::vector<xml::Node>& items, std::vector<TimeSequenceItem>& out) {
    for (xml::Node item : items) {
        const std::string texts[4] = {ChildText(item, "StartSecond"), ChildText(item, "StartMicrosecond"),
                                      ChildText(item, "EndSecond"), ChildText(item, "EndMicrosecond")};
        if (std::any_of(std::begin(texts), std::end(texts), [](const std::string& t) { return t.empty(); })) continue;
        auto read = [](const std::string& t) {
            const int64_t v = ReadDecimal(t);
            return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
        };
        out.push_back({read(texts[0]), read(texts[1]), read(texts[2]), read(texts[3])});
    }
}

void MergeIntervalLists(std::vector<TimeSequenceItem>& first, std::vector<TimeSequenceItem>& second) {
    std::vector<TimeSequenceItem> all;
    all.reserve(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(all),
               [](const TimeSequenceItem& a, const TimeSequenceItem& b) {
                   return Before(a, b.startSeconds, b.startMicroseconds);
               });
    std::stable_sort(all.begin(), all.end(), [](const TimeSequenceItem& a, const TimeSequenceItem& b) {
        return Before(a, b.startSeconds, b.startMicroseconds);
    });
    second.clear();
    first.clear();
    for (const TimeSequenceItem& t : all) {
        if (!first.empty()) {
            TimeSequenceItem& last = first.back();
            // Overlapping or touching: one interval to the later end.
            if (!EndsBefore(last.endSeconds, last.endMicroseconds, t.startSeconds, t.startMicroseconds)) {
                if (EndsBefore(last.endSeconds, last.endMicroseconds, t.endSeconds, t.endMicroseconds)) {
                    last.endSeconds = t.endSeconds;
                    last.endMicroseconds = t.endMicroseconds;
                }
                continue;
            }
        }
        first.push_back(t);
    }
}

void MergeServiceClass(xml::Node target, xml::Node source) {
    xml::Node targetItems = ChildElement(target, "StatisticsItems");
    xml::Node sourceItems = ChildElement(source, "StatisticsItems");
    if (targetItems && sourceItems) {
        MergeStatisticsItemLists(targetItems, sourceItems);
    } else if (sourceItems) {
        if (xml::Node firstChild = target.FirstChild())
            PutCopy(target, sourceItems, firstChild);
        else
            PutCopy(target, sourceItems);
    }
    for (xml::Node category : Elements(source, "Category")) {
        std::vector<std::pair<std::string, std::string>> conditions;
        for (xml::Node tags : Elements(category, "CategoryTags"))
            for (xml::Node item : Elements(tags, "Item"))
                conditions.emplace_back(ChildText(item, "Tag"), ChildText(item, "Value"));
        xml::Node found;
        if (!conditions.empty()) {
            for (xml::Node candidate : Elements(target, "Category")) {
                std::vector<std::pair<std::string, std::string>> have;
                for (xml::Node tags : Elements(candidate, "CategoryTags"))
                    for (xml::Node item : Elements(tags, "Item"))
                        have.emplace_back(ChildText(item, "Tag"), ChildText(item, "Value"));
                const bool all = std::all_of(conditions.begin(), conditions.end(), [&](const auto& c) {
                    return std::find(have.begin(), have.end(), c) != have.end();
                });
                if (all) {
                    found = candidate;
                    break;
                }
            }
        }
        if (found)
            MergeCategoryStatistics(found, category);
        else
            PutCopy(target, category);
    }
}

void MergeCategoryStatistics(xml::Node target, xml::Node source) {
    xml::Node targetItems = ChildElement(target, "StatisticsItems");
    xml::Node sourceItems = ChildElement(source, "StatisticsItems");
    if (targetItems && sourceItems)
        MergeStatisticsItemLists(targetItems, sourceItems);
    else if (sourceItems)
        PutCopy(target, sourceItems);
}

void MergeStatisticsItemLists(xml::Node target, xml::Node source) {
    if (!target || !source) return;
    for (xml::Node item : Elements(source, "Item")) {
        const std::string action = ChildText(item, "Action");
        const std::string tag = ChildText(item, "Tag");
        xml::Node found;
        for (xml::Node c = target.FirstChild(); c; c = c.NextSibling())
            if (IsElement(c, "Item") && ChildText(c, "Action") == action && ChildText(c, "Tag") == tag) {
                found = c;
                break;
            }
        if (found)
            MergeStatisticsItem(found, item);
        else
            PutCopy(target, item);
    }
}

void MergeStatisticsItem(xml::Node target, xml::Node source) {
    const std::string action = ChildText(target, "Action");
    if (action == "UniqCount") {
        std::unordered_set<std::string> have;
        for (xml::Node v : Elements(target, "Value")) have.insert(v.Text());
        for (xml::Node v : Elements(source, "Value"))
            if (have.insert(v.Text()).second) PutCopy(target, v);
    } else if (action == "Count" || action == "DeepCount" || action == "AcumulateFrame") {
        xml::Node targetValue = ChildElement(target, "Value");
        xml::Node sourceValue = ChildElement(source, "Value");
        if (targetValue && sourceValue) {
            const std::string text = sourceValue.Text();
            if (!text.empty()) targetValue.SetText(CountText(Add(ReadDecimal(targetValue.Text()), ReadDecimal(text))));
        } else if (!targetValue && sourceValue) {
            PutCopy(target, sourceValue);
        }
    }
}

}  // namespace statistics
