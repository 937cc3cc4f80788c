/*
 * Merges statistics reports held as XML trees: the two directions of a filtered address and port
 * are looked up in an accumulated summary and in a new report, and their bytes, time intervals and
 * service classes are combined. One entry point builds a fresh document. The other changes the
 * summary itself, planning both directions before it touches the tree and declining when the
 * layout does not fit. Both use the same item-level merges, which change their first argument. The
 * in-place path also keeps an index of the summary's interval items, which has to stay in step
 * with the tree.
 */
#include "analyser/statistics/ReportMerge.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_set>

#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsXml.h"

namespace statistics {
namespace {

bool IsElement(xml::Node n, std::string_view name) { return IsElementNamed(n, name); }

// Direct children only, collected before the caller acts on them, so a loop over the result may
// add, move or remove children of parent.
std::vector<xml::Node> Elements(xml::Node parent, std::string_view name) {
    std::vector<xml::Node> out;
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling())
        if (IsElement(c, name)) out.push_back(c);
    return out;
}

// One side of the filter: the endpoint as receiver or as sender. Address and port are compared as
// text, and port "0" matches any port.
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
                // Just the immediate parent is checked, so a PeerToPeer wrapped in another element
                // inside the titled Association does not match.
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
        // Also reached for an Association that matched but has no StartTime, so nested ones are
        // still looked at.
        if (xml::Node found = FindStartTime(c, title)) return found;
    }
    return {};
}

// Depth first in document order; null when the tree holds no Association.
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
    // Inserting a node of the same document would move it out of its old place, so it is cloned
    // first. RebuildPeer uses that move on purpose and therefore calls AppendChild directly.
    const bool same = parent.raw() != nullptr && node.raw() != nullptr && parent.raw()->doc == node.raw()->doc;
    const xml::Node copy = same ? node.Clone(true) : node;
    return reference ? parent.InsertBefore(copy, reference) : parent.AppendChild(copy);
}

// Keeps a value both sides share and masks one that differs: "80" and "80" stay "80", "80" and
// "443" become "x". A masked field stays masked in later merges, since "x" differs from any real
// port.
std::string Joined(const std::string& a, const std::string& b, const char* differ) { return a == b ? a : differ; }

// Empty text gives no value, which lets EarlierStart tell a missing time from a zero one. A
// negative number counts as 0.
std::optional<uint64_t> ReadUnsigned(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const int64_t v = ReadDecimal(text);
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

int64_t Add(int64_t a, int64_t b) {
    int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells the
    // direction: too large stays at INT64_MAX, too small becomes 0.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : 0;
    return sum;
}

// Orders intervals by their start alone, seconds first and then microseconds; the end plays no
// part.
bool Before(const TimeSequenceItem& a, uint32_t s, uint32_t u) {
    return a.startSeconds < s || (a.startSeconds == s && a.startMicroseconds < u);
}

// Strict, so equal times are not before each other. MergeIntervalLists depends on this to unite
// intervals that merely touch.
bool EndsBefore(uint32_t s1, uint32_t u1, uint32_t s2, uint32_t u2) { return s1 < s2 || (s1 == s2 && u1 < u2); }

// The summed length of intervals, as Time writes it: whole seconds (a sum past 64 bits wraps)
// and microseconds below a million. An interval that ends before it starts adds nothing.
struct Length {
    uint64_t seconds = 0;
    uint64_t micro = 0;

    // Splits an interval's length into seconds and microseconds, borrowing a second when the
    // microseconds go negative. From 10.900000 to 12.100000, ds is 2 and du is -800000, which
    // become 1 and 200000. On false, s and u are not set.
    static bool Of(const TimeSequenceItem& t, uint64_t& s, uint64_t& u) {
        if (EndsBefore(t.endSeconds, t.endMicroseconds, t.startSeconds, t.startMicroseconds)) return false;
        int64_t ds = static_cast<int64_t>(t.endSeconds) - t.startSeconds;
        int64_t du = static_cast<int64_t>(t.endMicroseconds) - t.startMicroseconds;
        if (du < 0) {
            du += 1000000;
            --ds;
        }
        s = static_cast<uint64_t>(ds);
        u = static_cast<uint64_t>(du);
        return true;
    }
    void Add(const TimeSequenceItem& t) {
        uint64_t s = 0, u = 0;
        if (!Of(t, s, u)) return;
        seconds += s;
        micro += u;
        // Carries whole seconds out of micro: 900000 plus 200000 gives one more second and 100000.
        seconds += micro / 1000000;
        micro %= 1000000;
    }
    // The inverse of Add for an interval that was added before. Taking 1.200000 from 5.100000
    // first leaves 4 seconds, then borrows one because 100000 is below 200000, and ends at
    // 3.900000.
    void Subtract(const TimeSequenceItem& t) {
        uint64_t s = 0, u = 0;
        if (!Of(t, s, u)) return;
        // The microseconds of an item are not limited to below a million, so whole seconds are
        // moved over first; after that a single borrow is enough.
        s += u / 1000000;
        u %= 1000000;
        seconds -= s;
        if (micro < u) {
            micro += 1000000;
            --seconds;
        }
        micro -= u;
    }
    std::string Text() const { return SecondsText(seconds, static_cast<uint32_t>(micro)); }
    // The text SecondsText wrote; none for any other text.
    static std::optional<Length> Read(std::string_view text) {
        const size_t dot = text.find('.');
        // Needs at least one digit before the dot and exactly six after it: in "12.000345" the
        // size is 9 and the dot is at 2, which leaves 7 with the dot itself. A second dot fails
        // the digit test below.
        if (dot == 0 || dot == std::string_view::npos || text.size() - dot != 7) return std::nullopt;
        Length out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i == dot) continue;
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            uint64_t& into = i < dot ? out.seconds : out.micro;
            // Tested before multiplying, because an unsigned overflow would wrap silently and give
            // a wrong length.
            if (into > (UINT64_MAX - digit) / 10) return std::nullopt;
            into = into * 10 + digit;
        }
        return out;
    }
};

// Each ServiceClass of source merged into the first of parent's with its Name, or copied to
// the end of parent.
void MergeNewClasses(xml::Node parent, xml::Node source) {
    // The search goes over parent's current children, so two classes of source with the same Name
    // end up in one: the second finds the copy of the first.
    for (xml::Node cls : Elements(source, "ServiceClass")) {
        const std::string name = ChildText(cls, "Name");
        xml::Node target;
        for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling())
            if (IsElement(c, "ServiceClass") && ChildText(c, "Name") == name) {
                target = c;
                break;
            }
        if (target)
            MergeServiceClass(target, cls);
        else
            PutCopy(parent, cls);
    }
}

// The StartTime a merge keeps: the earlier one when both read as numbers, else the one that
// does; null without either.
xml::Node EarlierStart(xml::Node accStart, xml::Node newStart) {
    // With one node missing, the other is returned without reading it, even if its text is no
    // number.
    if (!accStart || !newStart) return accStart ? accStart : newStart;
    const std::optional<uint64_t> a = ReadUnsigned(accStart.Text());
    const std::optional<uint64_t> b = ReadUnsigned(newStart.Text());
    // On equal times the accumulated start is kept.
    if (a && b) return *b < *a ? newStart : accStart;
    if (a) return accStart;
    if (b) return newStart;
    // Both nodes exist but neither has text, so the merged report gets no StartTime.
    return {};
}

void PutText(xml::Document& doc, xml::Node parent, std::string_view text, xml::Node reference) {
    if (reference)
        parent.InsertBefore(doc.CreateText(text), reference);
    else
        AppendText(doc, parent, text);
}

// What a merged report's root holds before its summary association (placed before reference,
// appended when null): the copy of the new report's association under the current title, then
// the indentation the summary title and start time leave.
void PutRootHead(xml::Document& doc, xml::Node root, xml::Node newDoc, std::string_view currentTitle, bool titled,
                 bool started, xml::Node reference) {
    if (!currentTitle.empty()) {
        if (xml::Node newAssociation = FirstAssociation(newDoc)) {
            // The copy is renamed to the current title, or gets a Title as its last child when it
            // has none. The new report itself stays as it was.
            if (ChildElement(newAssociation, "Title")) {
                xml::Node copy = PutCopy(root, newAssociation, reference);
                ChildElement(copy, "Title").SetText(currentTitle);
            } else {
                PutText(doc, root, "\n\t", reference);
                xml::Node copy = PutCopy(root, newAssociation, reference);
                AppendTextElement(doc, copy, "\n\t\t", "Title", currentTitle);
            }
            PutText(doc, root, "\n", reference);
        }
    }
    // This text is part of the fixed layout: with a summary title and a start time, three separate
    // indentations stand before the summary association. Both merge paths write them here, so
    // their results have the same form.
    PutText(doc, root, "\n\t", reference);
    if (titled) PutText(doc, root, "\n\t", reference);
    if (started) PutText(doc, root, "\n\t", reference);
}

}  // namespace

// Leaves both input documents unchanged and returns a new one. There is no result when an input is
// null, when address or port is empty, or when either document lacks one of the two directions.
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
        // The summary title is tried first because the accumulated report may also hold the copy
        // of a current association, which stands before the summary and would otherwise be found
        // in its place.
        accTo = FindPeerToPeer(accDoc, towards, &summary);
        if (accTo) accStart = FindStartTime(accDoc, &summary);
    }
    const bool underTitle = static_cast<bool>(accTo);
    // Nothing under the summary title, or no title given: the first match in the whole document
    // serves as the start of the summary, and the start time is then searched just as widely.
    if (!accTo) {
        accTo = FindPeerToPeer(accDoc, towards, nullptr);
        accStart = FindStartTime(accDoc, nullptr);
    }
    if (!accTo) return std::nullopt;
    const xml::Node newStart = FindStartTime(newDoc, nullptr);
    const xml::Node newFrom = FindPeerToPeer(newDoc, from, nullptr);
    xml::Node accFrom = underTitle ? FindPeerToPeer(accDoc, from, &summary) : xml::Node();
    // The sending direction falls back on its own, so it may come from outside the titled
    // association even when the receiving one did not.
    if (!accFrom) accFrom = FindPeerToPeer(accDoc, from, nullptr);
    if (!newFrom || !accFrom) return std::nullopt;

    std::optional<xml::Document> merged = CreateStatisticsReport();
    if (!merged) return merged;
    xml::Document& doc = *merged;
    xml::Node root = doc.Root();

    xml::Node assoc = doc.CreateElement("Association");
    const xml::Node chosen = EarlierStart(accStart, newStart);
    // Written before the summary association is appended, so that the copied current association
    // comes first in the root.
    PutRootHead(doc, root, newDoc, currentTitle, !summary.empty(), static_cast<bool>(chosen), {});
    if (!summary.empty()) AppendTextElement(doc, assoc, "\n\t\t", "Title", summary);
    if (chosen) {
        AppendText(doc, assoc, "\n\t\t");
        PutCopy(assoc, chosen);
    }

    xml::Node fragment = doc.CreateFragment();
    // MergePeerToPeer puts the indentation into the fragment but returns its element detached. The
    // element has to be appended at once, or the next indentation would come before it.
    if (xml::Node p = MergePeerToPeer(doc, fragment, accTo, newTo)) fragment.AppendChild(p);
    if (xml::Node p = MergePeerToPeer(doc, fragment, accFrom, newFrom)) fragment.AppendChild(p);
    AppendText(doc, fragment, "\n\t");
    assoc.AppendChild(fragment);
    root.AppendChild(assoc);
    AppendText(doc, root, "\n");
    return merged;
}

// Builds a new element from two and changes neither. The order of fields, sequence and classes is
// the layout RebuildPeer reproduces, so a change here has to be made there too.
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
    // Items of several TimeSequence elements go into one list, so the merged element has at most
    // one sequence.
    for (xml::Node sequence : Elements(first, "TimeSequence")) ReadTimeSequenceItems(Elements(sequence, "Item"), firstItems);
    for (xml::Node sequence : Elements(second, "TimeSequence"))
        ReadTimeSequenceItems(Elements(sequence, "Item"), secondItems);
    MergeIntervalLists(firstItems, secondItems);
    // Time comes from the united intervals and not from the two old Time values, so an overlap
    // counts once: 10 to 20 and 15 to 25 unite to 10 to 25, which is 15 seconds instead of 20.
    Length length;
    for (const TimeSequenceItem& t : firstItems) length.Add(t);
    AppendTextElement(report, fragment, "\n\t\t\t", "Time", length.Text());
    if (!firstItems.empty())
        if (xml::Node sequence = AddTimeSequence(&firstItems, report, fragment)) fragment.AppendChild(sequence);

    // The first side's classes are copied before the merge, so MergeNewClasses changes the copies
    // and not the input.
    for (xml::Node cls : Elements(first, "ServiceClass")) PutCopy(fragment, cls);
    MergeNewClasses(fragment, second);
    AppendText(report, fragment, "\n\t\t");
    p2p.AppendChild(fragment);
    return p2p;
}

// Appends to out without clearing it, which lets callers gather several sequences. An item with
// any of its four texts empty is left out; IndexPeer notices this by out not growing.
void ReadTimeSequenceItems(const std::vector<xml::Node>& items, std::vector<TimeSequenceItem>& out) {
    for (xml::Node item : items) {
        const std::string texts[4] = {ChildText(item, "StartSecond"), ChildText(item, "StartMicrosecond"),
                                      ChildText(item, "EndSecond"), ChildText(item, "EndMicrosecond")};
        if (std::any_of(std::begin(texts), std::end(texts), [](const std::string& t) { return t.empty(); })) continue;
        auto read = [](const std::string& t) {
            const int64_t v = ReadDecimal(t);
            // Numbers outside the 32-bit range go to its nearest end, so -5 becomes 0.
            return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
        };
        out.push_back({read(texts[0]), read(texts[1]), read(texts[2]), read(texts[3])});
    }
}

// Unites both lists into first and empties second. The result is ordered by start with overlaps
// joined: 10 to 12, 12 to 15 and 20 to 21 become 10 to 15 and 20 to 21. PlanPeer's binary search
// needs this order.
void MergeIntervalLists(std::vector<TimeSequenceItem>& first, std::vector<TimeSequenceItem>& second) {
    std::vector<TimeSequenceItem> all;
    all.reserve(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(all),
               [](const TimeSequenceItem& a, const TimeSequenceItem& b) {
                   return Before(a, b.startSeconds, b.startMicroseconds);
               });
    // The loop below compares an interval with just the last one kept, so it depends on the whole
    // list being in start order. Equal starts keep the order they had.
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
                // An interval that ends inside the last one adds nothing and is dropped.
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

// Merges source into target in place and leaves source alone. Statistics items that only source
// has are put in front of target's other children.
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
        // Without this test a category with no tags would match the first candidate, because
        // all_of is true for an empty list. Such a category is copied instead of merged.
        if (!conditions.empty()) {
            // Read anew for each source category, so one copied a moment ago can take in a later
            // one.
            for (xml::Node candidate : Elements(target, "Category")) {
                std::vector<std::pair<std::string, std::string>> have;
                for (xml::Node tags : Elements(candidate, "CategoryTags"))
                    for (xml::Node item : Elements(tags, "Item"))
                        have.emplace_back(ChildText(item, "Tag"), ChildText(item, "Value"));
                // The candidate needs every condition of the source but may have more: a source
                // with A=1 merges into a target with A=1 and B=2, while the reverse is copied as a
                // category of its own. The first fitting candidate wins.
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

// Touches just the StatisticsItems; the target keeps its own tags, also when they are more than
// the source's.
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
    // Items are the same when both Action and Tag agree. One without a partner is copied, and
    // later source items can then merge into that copy.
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

// The Action decides how values combine. For an action not named here the target stays as it is
// and the source value is not used.
void MergeStatisticsItem(xml::Node target, xml::Node source) {
    const std::string action = ChildText(target, "Action");
    if (action == "UniqCount") {
        std::unordered_set<std::string> have;
        for (xml::Node v : Elements(target, "Value")) have.insert(v.Text());
        // A union of the values: the set grows with each insert, so a and b with b, c and c give
        // a, b and c.
        for (xml::Node v : Elements(source, "Value"))
            if (have.insert(v.Text()).second) PutCopy(target, v);
    } else if (action == "Count" || action == "DeepCount" || action == "AcumulateFrame") {
        xml::Node targetValue = ChildElement(target, "Value");
        xml::Node sourceValue = ChildElement(source, "Value");
        if (targetValue && sourceValue) {
            const std::string text = sourceValue.Text();
            // Counts are added, 3 and 4 giving 7. An empty source text leaves the target's text
            // untouched instead of rewriting it.
            if (!text.empty()) targetValue.SetText(CountText(Add(ReadDecimal(targetValue.Text()), ReadDecimal(text))));
        } else if (!targetValue && sourceValue) {
            PutCopy(target, sourceValue);
        }
    }
}

namespace {

// One direction of a merge in place: what its PeerToPeer becomes, worked out before anything
// changes.
struct PeerPlan {
    xml::Node target;  // the summary's PeerToPeer
    xml::Node source;  // the new report's
    // FromIP, FromPort, ToIP, ToPort and Bytes, in the order RebuildPeer writes them.
    std::string fields[5];
    std::string time;
    xml::Node sequence;  // the target's TimeSequence; null without one
    // With a sequence: its intervals [from, from + count) become those of replacement. Without
    // one: replacement is the whole new sequence.
    size_t from = 0;
    size_t count = 0;
    std::vector<TimeSequenceItem> replacement;
};

// Compares both ends, so an interval that kept its start but grew counts as changed.
bool SameInterval(const TimeSequenceItem& a, const TimeSequenceItem& b) {
    return a.startSeconds == b.startSeconds && a.startMicroseconds == b.startMicroseconds &&
           a.endSeconds == b.endSeconds && a.endMicroseconds == b.endMicroseconds;
}

// The intervals of the PeerToPeer's one TimeSequence with their Item elements; false when it
// has more than one sequence or an incomplete item.
bool IndexPeer(xml::Node p2p, SummaryIntervals& index) {
    index = {};
    const std::vector<xml::Node> sequences = Elements(p2p, "TimeSequence");
    if (sequences.size() > 1) return false;
    if (sequences.empty()) return true;
    for (xml::Node item : Elements(sequences.front(), "Item")) {
        const size_t before = index.items.size();
        ReadTimeSequenceItems({item}, index.items);
        // Items and nodes are matched by position, so a skipped item would shift all that follow
        // and the wrong elements would be replaced later.
        if (index.items.size() == before) return false;
        index.nodes.push_back(item);
    }
    // A sequence without items is refused too, whereas a PeerToPeer with no sequence at all is
    // accepted with an empty index.
    return !index.items.empty();
}

// False when the target is not laid out as a merge writes it, or the index is not its own.
bool PlanPeer(xml::Node first, xml::Node second, const SummaryIntervals& index, PeerPlan& plan) {
    // Nothing in the tree or the index is changed here, so a false result leaves the summary as it
    // was.
    plan.target = first;
    plan.source = second;
    static constexpr const char* kNames[4] = {"FromIP", "FromPort", "ToIP", "ToPort"};
    static constexpr const char* kDiffer[4] = {"x.x.x.x", "x", "x.x.x.x", "x"};
    for (int i = 0; i < 4; ++i) plan.fields[i] = Joined(ChildText(first, kNames[i]), ChildText(second, kNames[i]), kDiffer[i]);
    plan.fields[4] = CountText(Add(ReadDecimal(ChildText(first, "Bytes")), ReadDecimal(ChildText(second, "Bytes"))));

    std::vector<TimeSequenceItem> added;
    for (xml::Node sequence : Elements(second, "TimeSequence")) ReadTimeSequenceItems(Elements(sequence, "Item"), added);
    const std::vector<xml::Node> sequences = Elements(first, "TimeSequence");
    if (sequences.size() > 1) return false;
    if (sequences.empty()) {
        // The index lists intervals the tree does not have, so it belongs to another state of the
        // summary.
        if (!index.items.empty()) return false;
        // Nothing to keep: the new intervals alone, as the merge unites them.
        MergeIntervalLists(plan.replacement, added);
        Length length;
        for (const TimeSequenceItem& t : plan.replacement) length.Add(t);
        plan.time = length.Text();
        return true;
    }
    plan.sequence = sequences.front();
    // A cheap test that the index fits: equal list lengths, and the first indexed item lying in
    // this very sequence. The other items are not compared.
    if (index.items.empty() || index.items.size() != index.nodes.size() || index.nodes.front().Parent() != plan.sequence)
        return false;
    // The old Time is read back and adjusted, which avoids summing all intervals again. Text in
    // any other form cannot be adjusted exactly, so the plan is given up.
    std::optional<Length> length = Length::Read(ChildText(first, "Time"));
    if (!length) return false;
    if (!added.empty()) {
        // The kept intervals are united and ordered, so only those from the last one that
        // starts before every new interval on can change; of those, only the ones that differ
        // are written again, and Time loses their lengths and gains those of what they become.
        TimeSequenceItem earliest = added.front();
        for (const TimeSequenceItem& t : added)
            if (Before(t, earliest.startSeconds, earliest.startMicroseconds)) earliest = t;
        const auto after = std::partition_point(index.items.begin(), index.items.end(), [&](const TimeSequenceItem& t) {
            return Before(t, earliest.startSeconds, earliest.startMicroseconds);
        });
        // One step back, because the interval that starts just before the earliest new one may
        // reach into it. Earlier ones end before that interval starts and cannot be affected.
        const size_t start = after == index.items.begin() ? 0 : static_cast<size_t>(after - index.items.begin()) - 1;
        const std::vector<TimeSequenceItem> old(index.items.begin() + static_cast<std::ptrdiff_t>(start), index.items.end());
        std::vector<TimeSequenceItem> tail = old;
        MergeIntervalLists(tail, added);
        size_t same = 0;
        while (same < old.size() && same < tail.size() && SameInterval(old[same], tail[same])) ++same;
        size_t sameEnd = 0;
        // Bounded by what the run from the front left over, so no interval is counted in both
        // runs.
        while (sameEnd < old.size() - same && sameEnd < tail.size() - same &&
               SameInterval(old[old.size() - 1 - sameEnd], tail[tail.size() - 1 - sameEnd]))
            ++sameEnd;
        // With 10-20, 30-40 and 50-60 kept and 35-45 added, start is 1 and the tail becomes 30-45
        // and 50-60. The last pair is equal, so from is 1, count is 1 and replacement is 30-45;
        // Time loses 10 seconds and gains 15. If the new interval lies inside a kept one, count is
        // 0 and replacement is empty.
        plan.from = start + same;
        plan.count = old.size() - same - sameEnd;
        plan.replacement.assign(tail.begin() + static_cast<std::ptrdiff_t>(same),
                                tail.end() - static_cast<std::ptrdiff_t>(sameEnd));
        for (size_t k = same; k < old.size() - sameEnd; ++k) length->Subtract(old[k]);
        for (const TimeSequenceItem& t : plan.replacement) length->Add(t);
    }
    plan.time = length->Text();
    return true;
}

// Removes every child of parent but those kept.
void RemoveChildrenBut(xml::Node parent, std::initializer_list<xml::Node> kept, const std::vector<xml::Node>& alsoKept = {}) {
    for (xml::Node c = parent.FirstChild(); c;) {
        // Read before the removal, since a removed node no longer leads to its sibling.
        // Indentation text goes as well, so callers write it again.
        const xml::Node next = c.NextSibling();
        if (std::find(kept.begin(), kept.end(), c) == kept.end() &&
            std::find(alsoKept.begin(), alsoKept.end(), c) == alsoKept.end())
            c.Remove();
        c = next;
    }
}

// Lays the target PeerToPeer out again as MergePeerToPeer writes it, from the plan: the kept
// sequence and classes are moved behind the new fields in their order, and the index follows
// the sequence's items.
void RebuildPeer(xml::Document& doc, const PeerPlan& plan, SummaryIntervals& index) {
    xml::Node p2p = plan.target;
    // Gathered before anything is removed, both to keep these elements and to remember their
    // order.
    const std::vector<xml::Node> classes = Elements(p2p, "ServiceClass");
    RemoveChildrenBut(p2p, {plan.sequence}, classes);
    static constexpr const char* kNames[5] = {"FromIP", "FromPort", "ToIP", "ToPort", "Bytes"};
    for (int i = 0; i < 5; ++i) AppendTextElement(doc, p2p, "\n\t\t\t", kNames[i], plan.fields[i]);
    AppendTextElement(doc, p2p, "\n\t\t\t", "Time", plan.time);
    if (plan.sequence) {
        AppendText(doc, p2p, "\n\t\t\t");
        // Moves the existing sequence behind the new fields with its items intact, so the nodes in
        // the index stay valid.
        xml::Node sequence = p2p.AppendChild(plan.sequence);
        if (plan.count > 0 || !plan.replacement.empty()) {
            // Each item is its indentation and its element; new ones go before the indentation of
            // the first item kept after them, or before the sequence's closing indentation.
            const size_t end = plan.from + plan.count;
            // Chosen while the index still matches the tree. The loop below removes only the
            // indentation of items before end, so this reference survives it.
            const xml::Node reference = end < index.nodes.size() ? index.nodes[end].PreviousSibling() : sequence.LastChild();
            for (size_t k = plan.from; k < end; ++k) {
                if (xml::Node lead = index.nodes[k].PreviousSibling(); lead && lead.Type() == xml::NodeType::Text) lead.Remove();
                index.nodes[k].Remove();
            }
            std::vector<xml::Node> added;
            for (const TimeSequenceItem& t : plan.replacement)
                added.push_back(AppendTimeSequenceItem(doc, sequence, t, reference));
            // Items and nodes get the same erase and insert at the same position; if one missed a
            // step, the next merge would replace the wrong elements.
            const auto at = static_cast<std::ptrdiff_t>(plan.from);
            index.items.erase(index.items.begin() + at, index.items.begin() + at + static_cast<std::ptrdiff_t>(plan.count));
            index.items.insert(index.items.begin() + at, plan.replacement.begin(), plan.replacement.end());
            index.nodes.erase(index.nodes.begin() + at, index.nodes.begin() + at + static_cast<std::ptrdiff_t>(plan.count));
            index.nodes.insert(index.nodes.begin() + at, added.begin(), added.end());
        }
    } else if (!plan.replacement.empty()) {
        if (xml::Node sequence = AddTimeSequence(&plan.replacement, doc, p2p)) {
            sequence = p2p.AppendChild(sequence);
            // This direction had no sequence until now, so its index starts with the new one.
            index.items = plan.replacement;
            index.nodes = Elements(sequence, "Item");
        }
    }
    // Moved behind the sequence first, then the new report's classes are merged, so classes seen
    // for the first time come last as in MergePeerToPeer.
    for (xml::Node cls : classes) p2p.AppendChild(cls);
    MergeNewClasses(p2p, plan.source);
    AppendText(doc, p2p, "\n\t\t");
}

}  // namespace

// Merges report into summary itself. None means the filter is empty or the report lacks a
// direction, NotInPlace that titles, layout or index do not allow it; in both cases the summary's
// tree is unchanged. The index belongs to one summary and is carried from call to call.
InPlaceMerge MergeIntoSummary(xml::Document& summary, const xml::Document& report, std::string_view address,
                              std::string_view port, std::string_view currentTitle, std::string_view summaryTitle,
                              SummaryIndex& index) {
    if (address.empty() || port.empty()) return InPlaceMerge::None;
    // Without a summary title the first direction of the whole document is used, so a current
    // association would be found before the summary.
    if (summaryTitle.empty() ? !currentTitle.empty() : summaryTitle == currentTitle) return InPlaceMerge::NotInPlace;
    const xml::Node accDoc = summary.AsNode();
    const xml::Node newDoc = report.AsNode();
    const std::string title(summaryTitle);
    const std::string* titled = title.empty() ? nullptr : &title;
    const Direction towards{address, port, true};
    const Direction from{address, port, false};

    // The lookups of MergeFilteredReport; the summary's directions must be found under the
    // summary title, side by side in the root's association.
    const xml::Node newTo = FindPeerToPeer(newDoc, towards, nullptr);
    if (!newTo) return InPlaceMerge::None;
    const xml::Node accTo = FindPeerToPeer(accDoc, towards, titled);
    const xml::Node accFrom = FindPeerToPeer(accDoc, from, titled);
    // One PeerToPeer can match both directions when the address is sender and receiver alike; it
    // cannot be laid out twice, so this case is declined.
    if (!accTo || !accFrom || accTo == accFrom) return InPlaceMerge::NotInPlace;
    const xml::Node newFrom = FindPeerToPeer(newDoc, from, nullptr);
    if (!newFrom) return InPlaceMerge::None;
    xml::Node root = summary.Root();
    xml::Node association = accTo.Parent();
    // The association has to be a direct child of the root, because the clean-up below removes the
    // root's other children and would take a deeper one away with its parent.
    if (!root || !IsElement(association, "Association") || association.Parent() != root ||
        accFrom.Parent() != association)
        return InPlaceMerge::NotInPlace;
    // Built on the first merge and then kept up to date by RebuildPeer, so later calls need not
    // read all items again. If either direction fails, both are cleared so that no half-filled
    // index remains.
    if (!index.built) {
        if (!IndexPeer(accTo, index.directions[0]) || !IndexPeer(accFrom, index.directions[1])) {
            index = {};
            return InPlaceMerge::NotInPlace;
        }
        index.built = true;
    }
    // Both directions are planned before either is applied; otherwise a refusal of the second
    // would leave the summary half merged.
    PeerPlan plans[2];
    if (!PlanPeer(accTo, newTo, index.directions[0], plans[0]) || !PlanPeer(accFrom, newFrom, index.directions[1], plans[1]))
        return InPlaceMerge::NotInPlace;
    const xml::Node chosen = EarlierStart(FindStartTime(accDoc, titled), FindStartTime(newDoc, nullptr));

    // From here on only what a failed allocation can refuse.
    const bool keptStart = chosen && chosen.raw()->doc == summary.raw();
    const xml::Node start = keptStart ? chosen.Clone(true) : xml::Node();
    // Drops the current association of the previous merge along with the old indentation;
    // PutRootHead then writes the new one before the summary.
    RemoveChildrenBut(root, {association});
    PutRootHead(summary, root, newDoc, currentTitle, titled != nullptr, static_cast<bool>(chosen), association);
    AppendText(summary, root, "\n");
    // Title and StartTime are removed and written again, which brings them in front of the two
    // directions in a fixed order.
    RemoveChildrenBut(association, {accTo, accFrom});
    if (titled != nullptr) AppendTextElement(summary, association, "\n\t\t", "Title", title);
    if (chosen) {
        AppendText(summary, association, "\n\t\t");
        if (keptStart)
            association.AppendChild(start);
        else
            PutCopy(association, chosen);
    }
    // Receiving direction first, then sending, the order MergeFilteredReport uses. Appending moves
    // each element behind its new indentation before its content is laid out again.
    for (int d = 0; d < 2; ++d) {
        AppendText(summary, association, "\n\t\t");
        association.AppendChild(plans[d].target);
        RebuildPeer(summary, plans[d], index.directions[d]);
    }
    AppendText(summary, association, "\n\t");
    return InPlaceMerge::Merged;
}

}  // namespace statistics
