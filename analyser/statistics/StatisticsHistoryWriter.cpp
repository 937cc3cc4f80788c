/*
 * Adds association reports into one running summary per interval and turns a finished summary into
 * an Association of a history document. AddReport decides by start second whether a report joins
 * the open interval or closes it. Closing runs WriteInterval, which transforms the summary, places
 * the result by StartTime and hands over to SaveHistory. Finish does the same for the interval
 * still open and has to be the last call, since the destructor writes nothing. The summary, the
 * history and the interval's start second live in the members between calls.
 */
#include "analyser/statistics/StatisticsHistoryWriter.h"

#include <cstdio>
#include <utility>

#include "analyser/statistics/StatisticsXml.h"
#include "xml/DomError.h"

namespace statistics {
namespace {

std::string DateName(const char* prefix, const std::tm& t) {
    // tm_mon counts from 0, hence the + 1: 3 April 05:06:07 with the prefix "sample" gives
    // "sample0403050607.xml".
    char name[64];
    std::snprintf(name, sizeof name, "%s%02d%02d%02d%02d%02d.xml", prefix, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return name;
}

xml::Node FirstAssociation(xml::Node node) {
    // Depth first in document order: a child is tested before its own descendants, and a null node
    // comes back when nothing matches.
    for (xml::Node c = node.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element) continue;
        if (c.Name() == "Association") return c;
        if (xml::Node found = FirstAssociation(c)) return found;
    }
    return {};
}

}  // namespace

std::string HistoryFileName(const std::tm& local) { return DateName("", local); }
std::string SampleFileName(const std::tm& local) { return DateName("sample", local); }

uint32_t HistoryIntervalSeconds(int32_t interval, int32_t unit) {
    // Zero and negative intervals give 0, which makes AddReport open a new interval for every
    // report. 5 with unit 0 gives 300, 90 with unit 1 gives 90.
    const uint32_t n = interval > 0 ? static_cast<uint32_t>(interval) : 0;
    return unit == 0 ? n * 60 : n;
}

StatisticsHistoryWriter::StatisticsHistoryWriter(HistoryOptions options, std::optional<xml::Document> stylesheet)
    : options_(std::move(options)), summary_(options_.filterAddress, options_.filterPort, "Current", "Summary") {
    if (!stylesheet) return;
    try {
        stylesheet_ = std::make_unique<xml::Stylesheet>(*stylesheet);
    } catch (const xml::DomError& e) {
        lastError_ = e.what();
    }
}

StatisticsHistoryWriter::~StatisticsHistoryWriter() = default;

void StatisticsHistoryWriter::AddReport(xml::Document report, uint32_t startSecond) {
    // The difference is unsigned. With a start of 1000 and 300 seconds, 1299 joins and 1300 opens
    // the next interval; 999 wraps to 4294967295 and opens one too.
    if (summary_.Document() != nullptr && intervalStart_ && startSecond - *intervalStart_ < options_.intervalSeconds) {
        try {
            (void)summary_.Add(std::move(report));  // a merge that gives none keeps the summary
        } catch (const xml::DomError& e) {
            lastError_ = e.what();
        }
        return;
    }
    intervalStart_ = startSecond;
    // Has to run before Clear, because it reads the summary. For the first report there is no
    // summary yet and it returns at once.
    WriteInterval();
    summary_.Clear();
    (void)summary_.Add(std::move(report));
}

void StatisticsHistoryWriter::Finish() {
    WriteInterval();
    SaveHistory();
    // With the summary gone, a second Finish cannot add the same interval again.
    summary_.Clear();
}

void StatisticsHistoryWriter::WriteInterval() {
    const xml::Document* summary = summary_.Document();
    if (summary == nullptr || !stylesheet_) return;
    try {
        // Saved ahead of the transform, so the sample exists even when the transform throws.
        if (options_.sample) {
            const std::time_t now = options_.now();
            std::tm local{};
            localtime_r(&now, &local);
            summary->Save(options_.folder / SampleFileName(local));
        }
        xml::Document scratch = stylesheet_->TransformToDocument(*summary);
        // The first interval's whole transform result becomes the history document; later
        // intervals give just their first Association. If the text does not parse, history_ stays
        // empty and the next interval tries again.
        if (!history_) {
            xml::Document history;
            if (!history.LoadText(scratch.ToString())) return;
            if (xml::Node root = history.Root()) {
                // Each element goes in front of the current first child, so the file reads
                // FilterIP, FilterPort, SumInterval, the reverse of this list.
                for (const auto& [name, text] :
                     {std::pair<const char*, std::string>{"SumInterval", std::to_string(options_.intervalSeconds)},
                      {"FilterPort", options_.filterPort},
                      {"FilterIP", options_.filterAddress}}) {
                    xml::Node element = history.CreateElement(name);
                    if (!text.empty()) element.AppendChild(history.CreateText(text));
                    if (xml::Node first = root.FirstChild())
                        root.InsertBefore(element, first);
                    else
                        root.AppendChild(element);
                }
            }
            history_ = std::move(history);
        } else if (xml::Node association = FirstAssociation(scratch.AsNode())) {
            xml::Node root = history_->Root();
            if (!root) return;
            const std::string start = ChildText(association, "StartTime");
            xml::Node before;
            if (!start.empty()) {
                const int64_t value = ReadDecimal(start);
                for (xml::Node c = root.FirstChild(); c; c = c.NextSibling()) {
                    if (c.Type() != xml::NodeType::Element || c.Name() != "Association") continue;
                    const std::string other = ChildText(c, "StartTime");
                    // Strictly greater, so equal start times keep their order of arrival: 200 put
                    // into 100, 200, 300 lands just before 300. Without a StartTime, or with no
                    // later one, the Association goes to the end.
                    if (!other.empty() && ReadDecimal(other) > value) {
                        before = c;
                        break;
                    }
                }
            }
            if (before)
                root.InsertBefore(association, before);
            else
                root.AppendChild(association);
        }
        SaveHistory();
    } catch (const xml::DomError& e) {
        lastError_ = e.what();
    }
}

void StatisticsHistoryWriter::SaveHistory() {
    // Until an interval has been transformed there is nothing to save, and no file is made.
    if (!history_) return;
    try {
        history_->Save(HistoryPath());
    } catch (const xml::DomError& e) {
        lastError_ = e.what();
    }
}

}  // namespace statistics
