// The connection windows' service elements against independent readers of the same traffic: each
// message's command field, message ID and SOP class as tshark dissects them, each C-STORE's data
// set as dcmdump reads the file storescp received, the frame times of "Sec. since Epoch" as
// tshark's frame.time_epoch, Japanese names under Auto and other encodings, and the SR icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/ElementItemModel.h"
#include "analyser/app/TreeFinder.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/ElementDumps.h"
#include "appframe/testkit/Screenshot.h"
#include "analyser/app/tests/StubViewer.h"
#include "analyser/app/tests/ServiceElementEdits.h"

namespace {

using capwin::Assoc;
using capwin::CaptureWindows;
using appframe::testkit::WaitFor;
using elemdump::Element;
using sondrel::ElementItemModel;
namespace fs = std::filesystem;

// A message's command as tshark shows it: command field, message ID (or the one responded to) and
// affected SOP class UID.
struct Command {
    std::string field;
    std::string messageId;
    std::string sopClass;
    bool operator==(const Command&) const = default;
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.field << " id " << c.messageId << " " << c.sopClass; }

// tshark's commands of each requestor port, in wire order. A command set tshark cannot dissect (it
// reads a C-STORE response after a JPEG or RLE data set as more of that data set) is field "?".
std::map<int, std::vector<Command>> TsharkCommands(const fs::path& capture, int port) {
    const testsupport::CommandResult r =
        testsupport::Run({"tshark", "-r", capture.string(), "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-V"});
    const std::regex ports(R"(^Transmission Control Protocol, Src Port: (\d+), Dst Port: (\d+))");
    const std::regex field(R"(^\s+\(0000,0100\)\s+\d+ Command Field\s+(\S+))");
    const std::regex id(R"(^\s+\(0000,01[12]0\)\s+\d+ Message ID.*\s(\d+)$)");
    const std::regex sop(R"(^\s+\(0000,0002\)\s+\d+ Affected SOP Class UID\s+([0-9.]+))");
    const std::regex last(R"(^\s+Flags: 0x0[0-9a-f] \(Command, Last Fragment\))");
    std::map<int, std::vector<Command>> out;
    int requestor = 0;
    Command current;
    bool open = false;  // a command's last fragment seen, its message ID not yet
    auto close = [&] {
        if (open) out[requestor].push_back({"?", "", ""});
        open = false;
        current = {};
    };
    std::istringstream in(r.out);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Frame ", 0) == 0) {
            close();
        } else if (std::regex_search(line, m, last)) {
            close();
            open = true;
        } else if (std::regex_search(line, m, ports)) {
            const int src = std::stoi(m[1].str());
            requestor = src == port ? std::stoi(m[2].str()) : src;
        } else if (std::regex_search(line, m, sop)) {
            current.sopClass = m[1].str();
        } else if (std::regex_search(line, m, field)) {
            current.field = m[1].str();
        } else if (std::regex_search(line, m, id)) {
            current.messageId = m[1].str();
            // The message ID follows the command field in every command tshark shows.
            out[requestor].push_back(current);
            current = {};
            open = false;
        }
    }
    close();
    return out;
}

// The child row of a parent whose label starts with the text.
QModelIndex ChildStarting(const ElementItemModel& model, const QModelIndex& parent, const QString& text) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (index.data().toString().startsWith(text)) return index;
    }
    return {};
}

QString Content(const QModelIndex& row) { return row.siblingAtColumn(2).data().toString(); }

int RequestorPort(const QString& title) {
    static const QRegularExpression port(QStringLiteral(":(\\d+) <--> "));
    const QRegularExpressionMatch m = port.match(title);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// dcmdump's data set of a received file: the meta group left out. Implicit data carries no VR: there
// the tree shows the dictionary's "OX" (OB or OW) where dcmdump chooses OW.
std::vector<Element> ReceivedDataSet(const fs::path& file, const fs::path& scratch, const std::vector<Element>& shown) {
    std::vector<Element> elements = elemdump::ExpectedElements(file, scratch);
    std::erase_if(elements, [](const Element& e) { return e.depth == 0 && e.tag.rfind("0002", 0) == 0; });
    for (size_t i = 0; i < elements.size() && i < shown.size(); ++i) {
        if (shown[i].vr == "OX" && (elements[i].vr == "OW" || elements[i].vr == "OB")) elements[i].vr = "OX";
    }
    return elements;
}

TEST_F(CaptureWindows, ServiceElementsEqualTsharksCommandsAndTheReceivedDataSets) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    struct Case {
        const char* capture;
        int port;
        const char* received;  // prefix of the files storescp received; empty: no data set stored
        size_t stores;
    };
    const Case cases[] = {
        {"echo.pcap", 11201, "", 0},
        {"store.pcap", 11202, "scp_store.", 4},           // explicit, implicit, JPEG and RLE
        {"store_be.pcap", 11203, "scp_store_be.", 1},     // big endian
        {"fragmented.pcap", 11204, "scp_fragmented.", 2}, // data sets over many P-DATA PDUs
        {"parallel.pcap", 11207, "scp_parallel.", 2},     // three associations at once
        {"find.pcap", 11208, "", 0},
        {"japanese.pcap", 11209, "scp_japanese.", 1},     // ISO 2022 IR 87 names
        {"sr.pcap", 11210, "scp_sr.", 1},                 // nested sequences
    };
    // tshark starts slowly: its runs go side by side.
    std::vector<std::future<std::map<int, std::vector<Command>>>> oracles;
    for (const Case& c : cases) oracles.push_back(std::async(std::launch::async, TsharkCommands, Assoc(c.capture), c.port));
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.capture);
        const std::map<int, std::vector<Command>> expected = oracles[n].get();
        sondrel::CKelvoZeptDoc* doc = Open(Assoc(c.capture));
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == doc->Associations().size(); }));
        std::map<int, std::vector<Command>> shown;
        size_t stores = 0;
        for (sondrel::CChildFrame* window : Windows()) {
            const int requestor = RequestorPort(window->windowTitle());
            std::vector<Command>& commands = shown[requestor];
            ElementItemModel& model = window->Sheet()->ServiceElementPage()->Tree()->Model();
            ASSERT_TRUE(WaitFor([&] { return window->PagesFilled(); }));
            serviceedit::ExpandTopRows(window->Sheet()->ServiceElementPage()->Tree());
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex message = model.index(row, 0);
                const QModelIndex command = ChildStarting(model, message, QStringLiteral("Command Set(total:"));
                if (!command.isValid()) continue;  // a PDU of its own (association, release)
                Command seen;
                seen.sopClass = Content(ChildStarting(model, command, QStringLiteral("(0000, 0002)"))).section(QLatin1Char(' '), 0, 0).toStdString();
                // "0001H (C-STORE-RQ)"
                seen.field = Content(ChildStarting(model, command, QStringLiteral("(0000, 0100)"))).section(QLatin1Char('('), 1).chopped(1).toStdString();
                QModelIndex id = ChildStarting(model, command, QStringLiteral("(0000, 0110)"));
                if (!id.isValid()) id = ChildStarting(model, command, QStringLiteral("(0000, 0120)"));
                seen.messageId = Content(id).trimmed().section(QLatin1Char(' '), 0, 0).toStdString();  // " 1 (0001H)"
                EXPECT_TRUE(message.data().toString().startsWith(QString::fromStdString(seen.field))) << message.data().toString().toStdString();
                commands.push_back(seen);

                const QModelIndex dataSet = ChildStarting(model, message, QStringLiteral("Data Set(total:"));
                if (seen.field != "C-STORE-RQ" || !dataSet.isValid()) continue;
                std::vector<Element> rows;
                elemdump::TreeElements(model, dataSet, 0, rows);
                std::string instance;
                for (const Element& e : rows) {
                    if (e.depth == 0 && e.tag == "00080018") instance = e.value;
                }
                fs::path received;
                for (const fs::directory_entry& e : fs::directory_iterator(Assoc("received"))) {
                    const std::string name = e.path().filename().string();
                    if (name.rfind(c.received, 0) == 0 && name.find("." + instance + ".dcm") != std::string::npos) received = e.path();
                }
                ASSERT_FALSE(received.empty()) << instance;
                EXPECT_EQ(rows, ReceivedDataSet(received, dir_.path(), rows)) << received;
                ++stores;
            }
        }
        // Every message tshark shows, in its order; where tshark could not read the command, the
        // place of the message.
        ASSERT_EQ(shown.size(), expected.size());
        for (const auto& [port, commands] : expected) {
            std::vector<Command> ours = shown[port];
            ASSERT_EQ(ours.size(), commands.size()) << port;
            for (size_t i = 0; i < ours.size(); ++i) {
                if (commands[i].field == "?") ours[i] = commands[i];
            }
            EXPECT_EQ(ours, commands) << port;
        }
        EXPECT_EQ(stores, c.stores);
        for (appframe::ChildFrame* w : frame_->Children()) w->close();
        ASSERT_TRUE(WaitFor([&] { return Windows().empty(); }));
    }
}

TEST_F(CaptureWindows, EpochTimesAreTsharksFrameTimes) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const fs::path capture = Assoc("parallel.pcap");
    // frame number -> "seconds.microseconds"
    std::map<int64_t, std::string> epoch;
    {
        const testsupport::CommandResult r =
            testsupport::Run({"tshark", "-r", capture.string(), "-T", "fields", "-e", "frame.number", "-e", "frame.time_epoch"});
        std::istringstream in(r.out);
        int64_t number = 0;
        std::string time;
        while (in >> number >> time) epoch[number] = time.substr(0, time.find('.') + 7);
    }
    ASSERT_FALSE(epoch.empty());
    sondrel::CKelvoZeptDoc* doc = Open(capture, [](sondrel::CWizParseFile* w) {
        w->FilePage()->TimeFormatList()->setCurrentIndex(2);  // "Sec. since Epoch(1970-01-01)"
        w->NextButton()->click();
        w->FinishButton()->click();
    });
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 3; }));
    const QRegularExpression range(QStringLiteral("\\((\\d+): (\\d+\\.\\d{6}) - (\\d+): (\\d+\\.\\d{6})\\)$"));
    size_t checked = 0;
    for (sondrel::CChildFrame* window : Windows()) {
        for (sondrel::CElementTreeWnd* tree : {window->Sheet()->PduPage()->Tree(), window->Sheet()->ServiceElementPage()->Tree()}) {
            ElementItemModel& model = tree->Model();
            for (int row = 0; row < model.rowCount(); ++row) {
                const QString label = model.index(row, 0).data().toString();
                const QRegularExpressionMatch m = range.match(label);
                ASSERT_TRUE(m.hasMatch()) << label.toStdString();
                EXPECT_EQ(m.captured(2).toStdString(), epoch[m.captured(1).toLongLong()]) << label.toStdString();
                EXPECT_EQ(m.captured(4).toStdString(), epoch[m.captured(3).toLongLong()]) << label.toStdString();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20u);
}

TEST_F(CaptureWindows, JapaneseNamesRepaintInEachEncodingWithTheSameIds) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    // The names as dcmdump reads storescp's file, converted from ISO 2022 IR 87.
    fs::path received;
    for (const fs::directory_entry& e : fs::directory_iterator(Assoc("received"))) {
        if (e.path().filename().string().rfind("scp_japanese.", 0) == 0) received = e.path();
    }
    ASSERT_FALSE(received.empty());
    std::map<std::string, std::string> names;  // tag -> value
    for (const Element& e : elemdump::ExpectedElements(received, dir_.path())) {
        if (e.tag == "00100010" || e.tag == "00321032" || e.tag == "00081030") names[e.tag] = e.value;
    }
    ASSERT_EQ(names["00100010"], "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046");

    sondrel::CKelvoZeptDoc* doc = Open(Assoc("japanese.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    ElementItemModel& model = tree->Model();
    // The rows of the three values and the ids of every row.
    std::map<std::string, ElementTreeHandle> rows;
    std::vector<int32_t> ids;
    serviceedit::ExpandTopRows(tree);
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
        ids.push_back(n->Record()->id);
        const QString label = model.IndexOf(n).data().toString();
        for (const auto& [tag, value] : names) {
            const QString prefix = QStringLiteral("(%1, %2)").arg(QString::fromStdString(tag.substr(0, 4)), QString::fromStdString(tag.substr(4)));
            if (label.startsWith(prefix)) rows[tag] = n;
        }
    }
    ASSERT_EQ(rows.size(), names.size());
    auto shown = [&](const std::string& tag) {
        std::string text = model.IndexOf(rows[tag], 2).data().toString().toStdString();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    auto currentIds = [&] {
        std::vector<int32_t> now;
        serviceedit::ExpandTopRows(tree);
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
            now.push_back(n->Record()->id);
        }
        return now;
    };
    for (const auto& [tag, value] : names) EXPECT_EQ(shown(tag), value) << tag;
    tree->expand(model.IndexOf(rows["00100010"]->Parent()->Parent()));
    tree->expand(model.IndexOf(rows["00100010"]->Parent()));
    tree->setCurrentIndex(model.IndexOf(rows["00100010"]));
    window->Sheet()->setCurrentWidget(window->Sheet()->ServiceElementPage());
    window->resize(900, 600);
    QApplication::processEvents();
    appframe::testkit::GrabToPng(window, QStringLiteral("sondrel_service_element_page"));

    // Latin-1 shows other characters; JIS the same names; Auto again the character set's.
    window->OnEncoding(40014);
    EXPECT_NE(shown("00100010"), names["00100010"]);
    EXPECT_EQ(shown("00100010").rfind("Yamada^Tarou=", 0), 0u);
    window->OnEncoding(40009);
    for (const auto& [tag, value] : names) EXPECT_EQ(shown(tag), value) << tag;
    window->OnEncoding(40015);
    for (const auto& [tag, value] : names) EXPECT_EQ(shown(tag), value) << tag;
    EXPECT_EQ(currentIds(), ids);
    EXPECT_EQ(model.IndexOf(rows["00100010"]), tree->currentIndex());
}

TEST_F(CaptureWindows, SrIconStartsTheSrViewerOnTheMessageAsAFile) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    // The stub viewer logs its arguments and keeps a copy of its file.
    const viewertest::StubViewer viewer(dir_.path(), "sr viewer.sh");
    const fs::path &tmp = viewer.tmp, &stub = viewer.script, &log = viewer.log, &copy = viewer.copy;
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "SR Viewer", stub.string()), 1);
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", ""), 1);

    sondrel::CKelvoZeptDoc* doc = Open(Assoc("sr.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->ServiceElementPage()->Tree();
    ElementTreeHandle dataSet = nullptr;
    serviceedit::ExpandTopRows(tree);
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
        if (n->Record()->valueIsMessage != 0) dataSet = n;
    }
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->Record()->actionKind, 2);  // the SR icon and the save icon
    tree->SelectItem(dataSet);
    QApplication::processEvents();
    const QRect cell = tree->visualRect(tree->Model().IndexOf(dataSet, 2));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 8, cell.center().y()));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(log); }, 10000));
    std::istringstream args(testsupport::ReadFile(log));
    std::string count, path;
    std::getline(args, count);
    std::getline(args, path);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(fs::path(path).parent_path(), tmp / ("sondrel-" + std::to_string(::getuid())));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::path received;
    for (const fs::directory_entry& e : fs::directory_iterator(Assoc("received"))) {
        if (e.path().filename().string().rfind("scp_sr.", 0) == 0) received = e.path();
    }
    ASSERT_FALSE(received.empty());
    // The copy holds the data set storescp received, sequences and all.
    auto dataSetOf = [](const fs::path& file) {
        std::vector<Element> elements = elemdump::DcmdumpElements(file);
        std::erase_if(elements, [](const Element& e) { return e.depth == 0 && e.tag.rfind("0002", 0) == 0; });
        return elements;
    };
    EXPECT_EQ(dataSetOf(copy), dataSetOf(received));
    EXPECT_TRUE(boxes_.Records().empty());

    // No SR viewer set: the SR text, not the picture's.
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "SR Viewer", ""), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 8, cell.center().y()));
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("the SR viewer is not available"));
    boxes_.Clear();
}

}  // namespace
