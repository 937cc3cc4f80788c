// CCmdProcess::Run: plans every output name before the first input is read, then exports each
// input file as what its content is: a capture file or a DICOM file; anything else is refused.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/ConnectionContent.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FileContent.h"
#include "analyser/presentation/AssociationReport.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/BatchMergeDpm.h"
#include "analyser/presentation/CCmdProcess.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/CUnicodeStdioFile.h"
#include "analyser/presentation/DicomFileExports.h"
#include "analyser/presentation/ParallelReport.h"
#include "analyser/presentation/WindowedAssociation.h"
#include "analyser/presentation/PresentationState.h"
#include "analyser/presentation/ScriptUses.h"
#include "core/CEventLog.h"
#include "core/DcmFile.h"
#include "core/DcmFileOutcome.h"
#include "core/DcmMessageBox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

#define BATCH_ERROR(text) CEventLog::Log(EventLogError, __FILE__, __LINE__, (text))
#define BATCH_INFO(text) CEventLog::Log(EventLogInformation, __FILE__, __LINE__, (text))
// Warnings are logged (and echoed) whatever the verbosity.
#define BATCH_WARNING(text) CEventLog::LogAs(EventLogError, EventLogTypeWarning, __FILE__, __LINE__, (text))
// So are remarks about what was read all the same (an unknown VR), as information.
#define BATCH_REMARK(text) CEventLog::LogAs(EventLogError, EventLogTypeInformation, __FILE__, __LINE__, (text))

// The readers never ask; should one ever do, the batch answers No without a box.
int BatchAskYesNo(const char* question) {
    return DcmMessageBox("", question == nullptr ? "" : question, DcmMbYesNo | DcmMbIconQuestion) == DcmIdYes ? 1
                                                                                                              : 0;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Whether something other than a folder stands on the path or above it, so that no folder can
// be made there.
bool BlockedByFile(const fs::path& p) {
    for (fs::path at = p; !at.empty(); at = at.parent_path()) {
        if (Exists(at)) return !IsFolder(at);
        if (at == at.parent_path()) break;
    }
    return false;
}

bool IsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Whether the input can be opened for reading; the reason when it cannot. Never waits: the
// file is opened without blocking and must be a regular file.
bool CanRead(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) reason = "not a regular file";
    return regular;
}

// The input's path below the input folder: the folder's path is taken off once, at the front.
std::string PathBelowFolder(const std::string& file, const std::string& folder) {
    std::string rest = file;
    if (rest.compare(0, folder.size(), folder) == 0) rest.erase(0, folder.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest;
}

// Frees a file's connections, whatever way its export ends.
struct ConnectionsGuard {
    TcpConnectionArray connections;
    ~ConnectionsGuard() { FreeConnections(&connections); }
};

struct ElementsGuard {
    DcmElemNode* head = nullptr;
    ~ElementsGuard() {
        if (head != nullptr) DcmFreeElemNodes(head);
    }
};

class BatchExport {
public:
    explicit BatchExport(const CCmdProcess& command) : cmd_(command) {
        presentation_.services = command.services ? *command.services : PresentationServices::OfProcess();
        presentation_.reportFile = &report_;
        presentation_.characterSet = command.characterSet;
        report_.SetCharacterSet(command.characterSet);
        // Text values are decoded in their data set's Specific Character Set.
        presentation_.autoEncoding = 1;
    }

    int32_t Execute() {
        if (!ReadThreadSetting()) return 1;
        if (!Plan()) return 1;
        bool stopped = false;
        for (size_t j = 0; j < inputs_.size() && !stopped; ++j) {
            BATCH_INFO(FormatText("Processing file: %s", inputs_[j].c_str()));
            if (std::string reason; !CanRead(inputs_[j], reason)) {
                BATCH_ERROR(FormatText("Could not read the file %s: %s", inputs_[j].c_str(), reason.c_str()));
                failed_ = true;
                continue;
            }
            // What the file holds decides how it is read, whatever its name.
            const FileContent content = IdentifyFileContent(inputs_[j]);
            switch (content.kind) {
                case FileContentKind::Capture:
                    stopped = !ExportCaptureFile(j, content.format, content.count);
                    break;
                case FileContentKind::Dicom:
                    ExportDicomFile(j);
                    break;
                case FileContentKind::Neither:
                    BATCH_ERROR(FormatText("Could not read %s as a capture file or a DICOM file: %s",
                                           inputs_[j].c_str(), kNeitherCaptureNorDicomText));
                    failed_ = true;
                    break;
            }
        }
        if (stopped || failed_) return 1;
        return warned_ ? 2 : 0;
    }

private:
    // Steps 1 to 5 of a run: every name is planned and checked before any input is read.
    bool Plan() {
        if (cmd_.inputPath.empty() || cmd_.outputPath.empty()) {
            BATCH_ERROR("Ether input or output is not set");
            return false;
        }
        if (!cmd_.HasExportSwitch()) {
            BATCH_ERROR("Ether Export Text or Export DVT or Export MergeDPM should be specified");
            return false;
        }
        const fs::path input(cmd_.inputPath);
        // An output ending in "/" is a folder, whatever the exports.
        std::string outputText = cmd_.outputPath;
        const bool outputIsFolder = outputText.size() > 1 && outputText.back() == '/';
        while (outputText.size() > 1 && outputText.back() == '/') outputText.pop_back();
        const fs::path output(outputText);
        if (!Exists(input)) {
            BATCH_ERROR("The input should be specified");
            return false;
        }
        // A pipe or a device would be waited on for ever, or read without end.
        if (!IsFolder(input) && !IsRegularFile(input)) {
            BATCH_ERROR(FormatText("The input %s is neither a regular file nor a folder", cmd_.inputPath.c_str()));
            return false;
        }

        bool folderMode = false;
        bool naming = true;
        if (IsFolder(input)) {
            if (!Exists(output)) {
                if (CreateDirectoryChain(outputText) == 0) {
                    BATCH_ERROR("The output could not be created");
                    return false;
                }
            } else if (!IsFolder(output)) {
                BATCH_ERROR("The output should be directory");
                return false;
            }
            std::vector<std::string> unreadable;
            std::vector<std::string> skipped;
            CollectFiles(cmd_.inputPath, inputs_, 64, &unreadable, &skipped);
            for (const std::string& folder : unreadable) {
                BATCH_ERROR(FormatText("Could not read the folder %s", folder.c_str()));
                failed_ = true;
            }
            // What is neither a file nor a folder is named, so that nothing is left out unsaid.
            for (const std::string& entry : skipped) {
                BATCH_WARNING(FormatText("Skipped %s", entry.c_str()));
                warned_ = true;
            }
            folderMode = true;
        } else if (Exists(output)) {
            if (!IsFolder(output)) {
                BATCH_ERROR(outputIsFolder ? "The output should be directory" : "The output file already exists");
                return false;
            }
            inputs_.push_back(cmd_.inputPath);
            if (OnlyExport(cmd_.exportDvt)) {
                dvtFolders_.push_back(outputText);
                naming = false;
            }
        } else {
            if (output.has_parent_path() && CreateDirectoryChain(output.parent_path().string()) == 0) {
                BATCH_ERROR("The output is not valid");
                return false;
            }
            inputs_.push_back(cmd_.inputPath);
            if (!outputIsFolder && OnlyExport(cmd_.exportText)) {
                reports_.push_back(outputText);
                naming = false;
            } else if (!outputIsFolder && OnlyExport(cmd_.exportMergeDpm)) {
                mergeDpms_.push_back(outputText);
                naming = false;
            } else if (BlockedByFile(outputText)) {
                // The folder itself is made with the input's outputs (MakeOutputFolders).
                BATCH_ERROR("The output is not valid");
                return false;
            }
        }
        if (!naming) return true;

        // A folder given with a separator at its end names the same prefix as without it.
        std::string folder = cmd_.inputPath;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Every name is checked here; the folders of an input are made only once it has been read
        // (MakeOutputFolders), so a run stopped here, or an input refused, leaves none behind.
        folders_.assign(inputs_.size(), {});
        for (size_t j = 0; j < inputs_.size(); ++j) {
            const std::string& file = inputs_[j];
            std::vector<std::pair<std::string, bool>>& toCreate = folders_[j];
            const std::string below = folderMode ? PathBelowFolder(file, folder) : fs::path(file).filename().string();
            const fs::path base = output / below;
            const std::string baseText = base.string();
            if (base.has_parent_path()) {
                if (BlockedByFile(base.parent_path())) {
                    BATCH_ERROR("The output is not valid");
                    return false;
                }
                toCreate.emplace_back(base.parent_path().string(), false);
            }
            if (cmd_.exportText != 0) {
                const std::string name = baseText + ".report.txt";
                if (Exists(name)) {
                    BATCH_ERROR("The output file for report text already exists");
                    return false;
                }
                reports_.push_back(name);
            }
            if (cmd_.exportMergeDpm != 0) {
                const std::string name = baseText + ".mergedpm.txt";
                if (Exists(name)) {
                    BATCH_ERROR("The output file for mergeDPM already exists");
                    return false;
                }
                mergeDpms_.push_back(name);
            }
            if (cmd_.exportDvt != 0) {
                const std::string name = baseText + ".dvt";
                if (IsFolder(name)) {
                    // Used all the same; the line names the folder and the input it is for.
                    BATCH_ERROR(FormatText("The output folder for DVT already exists: %s (for %s)", name.c_str(),
                                           file.c_str()));
                } else if (Exists(name) || BlockedByFile(name)) {
                    // A file stands where the folder must be.
                    BATCH_ERROR("Could not create the output folder for DVT");
                    return false;
                } else {
                    toCreate.emplace_back(name, true);
                }
                dvtFolders_.push_back(name);
            }
        }
        return true;
    }

    // Makes the folders the outputs of input j go into (its DVT folder, the folder of its
    // outputs); false, with the error logged, when one cannot be made.
    bool MakeOutputFolders(size_t j) {
        if (j >= folders_.size()) return true;
        for (const auto& [name, dvt] : folders_[j]) {
            if (!IsFolder(name) && CreateDirectoryChain(name) == 0) {
                BATCH_ERROR(dvt ? "Could not create the output folder for DVT" : "The output is not valid");
                return false;
            }
        }
        folders_[j].clear();
        return true;
    }

    // Whether the flag is set and the other two exports are not.
    bool OnlyExport(int32_t flag) const {
        const int32_t n = (cmd_.exportText != 0) + (cmd_.exportDvt != 0) + (cmd_.exportMergeDpm != 0);
        return flag != 0 && n == 1;
    }

    // A warning about input j, which it names: in a folder run two inputs may hold the same
    // association, and warnings are logged without the "Processing file" lines.
    void InputWarning(size_t j, const std::string& line) {
        BATCH_WARNING(inputs_[j] + ": " + line);
        warned_ = true;
    }

    // The reader's texts (a damaged file, frames that are not Ethernet): each line a warning.
    void ReadRemarks(size_t j, const std::string& text) {
        for (const std::string& line : RemarkLines(text)) InputWarning(j, line);
    }

    void ExtractionRemarks(size_t j, const CCapturedAssociation& association) {
        if (association.errors.empty()) return;
        const TcpConnection& c = *association.connection;
        InputWarning(j, FormatText("Remarks while extracting the association %s:%u -> %s:%u",
                                   c.requestorIp.EndpointText().c_str(), c.requestorPort,
                                   c.acceptorIp.EndpointText().c_str(), c.acceptorPort));
        for (const std::string& line : RemarkLines(association.errors)) InputWarning(j, line);
    }

    // The scripts a DVT folder holds ("<...>.ds", not folders), sorted; none when it is no folder.
    static std::vector<std::string> ScriptsIn(const std::string& folder) {
        std::error_code error;
        std::vector<std::string> held;
        if (!fs::is_directory(folder, error)) return held;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // A folder at a script's name is no script: opening the script fails on it later.
            std::error_code kind;
            if (it->is_directory(kind)) continue;
            const std::string name = it->path().filename().string();
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ds") == 0) held.push_back(name);
        }
        std::sort(held.begin(), held.end());
        return held;
    }

    // The peers a held script may be of: "<address>_<port>" of "<address>_<port>.ds", and also
    // "<address>_<port>" of "<address>_<port>_<n>.ds", a later association's script.
    static std::vector<std::string> PeersOfScript(const std::string& name) {
        std::vector<std::string> peers{name.substr(0, name.size() - 3)};
        std::string peer = peers.front();
        const size_t cut = peer.rfind('_');
        if (cut != std::string::npos && cut + 1 < peer.size() &&
            peer.find_first_not_of("0123456789", cut + 1) == std::string::npos) {
            peer.resize(cut);
            peers.push_back(peer);
        }
        return peers;
    }

    static std::string PeerName(const Ipv4Address& address, uint16_t port) {
        return FormatText("%s_%u", DottedAddress(address).c_str(), port);
    }

    // A DVT folder as the start of its scripts' paths: the path of a script is this and its name.
    static std::string ScriptFolderKey(const std::string& folder) { return (fs::path(folder) / "").string(); }

    // The peers the scripts of a DVT folder may be of, watched while the capture is read: each
    // connection handed on notes the ones it is a peer of, so that the check after the read
    // needs none of their records back (it read every one, a million for a million
    // associations). The folder is looked at before the read: a script that appears in it
    // during the read is checked against the connections held only.
    struct WatchedPeers {
        std::vector<std::string> names;
        std::unordered_map<std::string, uint32_t> index;

        void Add(const std::string& peer) {
            if (index.emplace(peer, static_cast<uint32_t>(names.size())).second) names.push_back(peer);
        }
    };

    static std::shared_ptr<const WatchedPeers> WatchScriptPeers(const std::string& folder,
                                                                TcpConnectionArray& connections) {
        auto watched = std::make_shared<WatchedPeers>();
        for (const std::string& name : ScriptsIn(folder))
            for (const std::string& peer : PeersOfScript(name)) watched->Add(peer);
        if (watched->names.empty()) return nullptr;  // nothing to watch for
        connections.WatchHandingOn([watched](const TcpConnection& c, std::set<uint32_t>& notes) {
            for (const std::string& peer : {PeerName(c.acceptorIp, c.acceptorPort), PeerName(c.requestorIp, c.requestorPort)}) {
                if (const auto it = watched->index.find(peer); it != watched->index.end()) notes.insert(it->second);
            }
        });
        return watched;
    }

    // The script of a peer of the capture's connections that the DVT folder already holds from
    // before this run ("<address>_<port>.ds" or "<address>_<port>_<n>.ds"), or empty. Writing
    // into it would replace that script and leave the value files it names behind, unnamed.
    // KEY: the capture's peers are those of the connections held and those the watch noted of
    // the connections handed on during the read (`watched`, made before it).
    std::string ScriptHeldBefore(const std::string& folder, const TcpConnectionArray& connections,
                                 const WatchedPeers* watched) {
        const std::vector<std::string> held = ScriptsIn(folder);
        std::set<std::string> peers;
        if (!held.empty()) {
            for (const TcpConnection* c : connections) {
                if (c == nullptr) continue;  // handed on: noted by the watch
                peers.insert(PeerName(c->acceptorIp, c->acceptorPort));
                peers.insert(PeerName(c->requestorIp, c->requestorPort));
            }
            if (watched != nullptr)
                for (uint32_t note : connections.HandedOnNotes()) peers.insert(watched->names[note]);
        }
        for (const std::string& name : held) {
            if (scriptUses_.Wrote(ScriptFolderKey(folder), name)) continue;
            for (const std::string& peer : PeersOfScript(name))
                if (peers.count(peer) != 0) return name;
        }
        return {};
    }

    // Threads the associations of a capture are extracted on: SONDREL_THREADS, a number from 1
    // to 256, or one for each core the process may run on when it is unset or empty. Any other
    // value is refused before anything is read or written.
    bool ReadThreadSetting() {
        const char* text = std::getenv("SONDREL_THREADS");
        if (text == nullptr || *text == '\0') {
            threads_ = AvailableCores();
            return true;
        }
        uint32_t value = 0;
        bool digits = true;
        for (const char* at = text; *at != '\0' && digits; ++at) {
            digits = *at >= '0' && *at <= '9';
            if (digits && value <= 256) value = value * 10 + static_cast<uint32_t>(*at - '0');
        }
        if (!digits || value < 1 || value > 256) {
            BATCH_ERROR(FormatText("SONDREL_THREADS must be a number from 1 to 256, not \"%.40s\"", text));
            return false;
        }
        threads_ = value;
        return true;
    }

    // An output that could not be written is logged and counts as a failed run.
    void OutputFailed(const std::string& path) {
        BATCH_ERROR(FormatText("Could not write the output file %s", path.c_str()));
        failed_ = true;
    }

    // Returns false when the run must end (a DVT script cannot be created). Associations are
    // extracted, exported and freed one at a time, each with its connection, so that a large
    // capture is never held twice; the outputs come out as if all had been exported together.
    bool ExportCaptureFile(size_t j, CaptureFormat format, int64_t count) {
        BATCH_INFO("Trying to read as a capture file");
        // The connections closed both ways are handed on to a temporary file while the file is
        // read, and read back one at a time as they are extracted (ClosedConnections.h).
        ConnectionsGuard guard;
        TcpConnectionArray& connections = guard.connections;
        connections.AllowHandingOn();
        // A long connection's segment blocks go to a temporary file once the read has passed them
        // (SegmentPager), and come back as the extraction reaches them.
        connections.AllowPagingSegments();
        const bool dvt = cmd_.exportDvt != 0 && j < dvtFolders_.size();
        const std::shared_ptr<const WatchedPeers> watched =
            dvt ? WatchScriptPeers(dvtFolders_[j], connections) : nullptr;
        {
            DcmDiagText text;
            const int read = CCaptureReader::ReadCaptureFile(inputs_[j], format, 1, count, true, true, connections, text);
            ReadRemarks(j, text.str());
            // Memory only: the outputs are whole either way.
            if (const std::string failure = connections.HandOnFailure(); !failure.empty())
                BATCH_INFO(FormatText("%s: closed connections could not be handed on during the read (%s): they were "
                                      "held in memory",
                                      inputs_[j].c_str(), failure.c_str()));
            if (read == 0) {
                BATCH_INFO("No captured contents read");
                BATCH_ERROR(FormatText("Could not read the capture file %s", inputs_[j].c_str()));
                failed_ = true;
                return true;
            }
        }
        // Scripts of the same peers in the DVT folder stop the run before this capture writes
        // anything, as an existing report or MergeDPM file stops it.
        if (dvt) {
            if (const std::string held = ScriptHeldBefore(dvtFolders_[j], connections, watched.get()); !held.empty()) {
                BATCH_ERROR(FormatText("The output folder for DVT already holds %s, a script of a peer of %s",
                                       held.c_str(), inputs_[j].c_str()));
                failed_ = true;
                return false;
            }
        }

        CaptureOutputs outputs;
        bool keepGoing = true;
        size_t retained = 0;
        // Associations are extracted, and their report blocks rendered, on all cores; their
        // outputs are written here in capture order.
        ConnectionExtraction how;
        if (cmd_.exportText != 0 && j < reports_.size()) how.report = &presentation_;
        how.characterSet = cmd_.characterSet;
        how.question = BatchAskYesNo;
        how.threads = threads_;
        // A long association is written as it is extracted, a few PDUs and messages at a time:
        // every output from one walk (WriteWindowedAssociation).
        how.window = true;
        const bool mergeDpm = cmd_.exportMergeDpm != 0 && j < mergeDpms_.size();
        LeftOut leftOut;
        ExtractConnectionsInOrder(connections, how, [&](ExtractedConnection& extracted) {
            std::unique_ptr<AssociationWindow> window;
            std::unique_ptr<MergeDpmWriter> mergeDpmWriter;
            if (extracted.windowed && extracted.association != nullptr && mergeDpm) {
                mergeDpmWriter = std::make_unique<MergeDpmWriter>(presentation_, outputs.mergeDpm);
                if (!mergeDpmWriter->Open()) {
                    // Memory only: the outputs are the same.
                    BATCH_INFO(FormatText("%s: no temporary file can be made for the MergeDPM text of a long "
                                          "association: it is extracted whole",
                                          inputs_[j].c_str()));
                    mergeDpmWriter.reset();
                    CCapturedAssociation* raw = extracted.association.release();
                    std::string errors;
                    ExtractAssociationMessages(raw, errors, 0, how.question);
                    extracted.association.reset(raw);
                    extracted.windowed = false;
                }
            }
            if (extracted.windowed && extracted.association != nullptr) {
                window = std::make_unique<AssociationWindow>(extracted.association, how.question);
                if (window->Begin() == AssociationWindow::Start::Whole) window.reset();
            }
            CCapturedAssociation* association = extracted.association.get();
            if (association == nullptr || (window == nullptr && association->pdus == nullptr)) {
                if (extracted.connection != nullptr) leftOut.Add(j, *extracted.connection, *this);
                return true;
            }
            ++retained;
            if (association->connection != nullptr) leftOut.associationPorts.insert(association->connection->acceptorPort);
            if (window != nullptr) {
                // Its remarks are known once it is written.
                keepGoing = ExportAssociation(j, *association, outputs, nullptr, window.get(), mergeDpmWriter.get());
                const PduListNode* pdu = nullptr;
                const DimseMessage* message = nullptr;
                while (window->Next(pdu, message)) {
                }
                window.reset();
                ExtractionRemarks(j, *association);
                if (extracted.connection != nullptr) ReleaseConnectionBytes(*extracted.connection);
                return keepGoing;
            }
            ExtractionRemarks(j, *association);
            keepGoing = ExportAssociation(j, *association, outputs, extracted.rendered ? &extracted.report : nullptr);
            // What the exports read again of the capture file is given back.
            if (extracted.connection != nullptr) ReleaseConnectionBytes(*extracted.connection);
            return keepGoing;
        });
        // A capture whose export ended early leaves none of its outputs behind.
        if (keepGoing) {
            outputs.Close(*this);
        } else {
            outputs.Abandon(*this);
        }
        const std::string unread = leftOut.UnreadText();
        if (retained == 0) {
            BATCH_INFO("No captured DICOM contents read");
            std::string refusal = FormatText("No DICOM association found in the capture file %s", inputs_[j].c_str());
            if (leftOut.tls > 0)
                refusal += FormatText(" (%zu connection%s TLS (encrypted): %s contents were not read)", leftOut.tls,
                                      leftOut.tls == 1 ? " carries" : "s carry", leftOut.tls == 1 ? "its" : "their");
            BATCH_ERROR(refusal);
            if (!unread.empty()) BATCH_ERROR(inputs_[j] + ": " + unread);
            failed_ = true;
            return true;
        }
        if (!unread.empty()) InputWarning(j, unread);
        if (keepGoing) BATCH_INFO("Finished reading the capture file");
        return keepGoing;
    }

    // The connections of a capture that gave no association, so that none is left out unsaid:
    // each one that carries TLS is named as it comes; those whose first bytes are neither a PDU
    // nor TLS are counted in one line when they run on a DICOM port (by convention, or one of
    // the capture's associations' acceptors).
    struct LeftOut {
        size_t tls = 0;
        std::vector<std::pair<uint16_t, uint16_t>> other;  // the ports of each
        std::set<uint16_t> associationPorts;

        void Add(size_t j, const TcpConnection& c, BatchExport& run) {
            switch (ClassifyConnection(c)) {
                case StreamStart::Tls:
                    ++tls;
                    run.InputWarning(j, TlsConnectionText(c));
                    break;
                case StreamStart::Other:
                    other.emplace_back(c.requestorPort, c.acceptorPort);
                    break;
                case StreamStart::Pdu:
                case StreamStart::Empty:
                    break;
            }
        }

        // "N connection(s) on DICOM port(s) P, Q carry neither DICOM PDUs nor TLS: ...", or empty.
        std::string UnreadText() const {
            std::set<uint16_t> ports;
            size_t count = 0;
            for (const auto& [requestor, acceptor] : other) {
                bool counted = false;
                for (uint16_t port : {acceptor, requestor}) {
                    if (!IsDicomPort(port) && associationPorts.count(port) == 0) continue;
                    ports.insert(port);
                    counted = true;
                }
                if (counted) ++count;
            }
            if (count == 0) return {};
            std::string list;
            for (uint16_t port : ports) list += (list.empty() ? "" : ", ") + std::to_string(port);
            return FormatText("%zu connection%s on DICOM port%s %s carr%s neither DICOM PDUs nor TLS: %s contents "
                              "were not read",
                              count, count == 1 ? "" : "s", ports.size() == 1 ? "" : "s", list.c_str(),
                              count == 1 ? "ies" : "y", count == 1 ? "its" : "their");
        }
    };

    // The report and MergeDPM files of one capture, opened at its first association.
    struct CaptureOutputs {
        bool opened = false;
        bool reportOpen = false;
        bool reportHoldsText = false;  // a rendered block went in: the next ones leave out their mark
        std::string reportPath;
        PeerOutputFile mergeDpm;
        std::string mergeDpmPath;

        void Close(BatchExport& run) {
            if (reportOpen && !run.report_.Close()) run.OutputFailed(reportPath);
            reportOpen = false;
            if (mergeDpm.file.IsOpen() && !mergeDpm.file.Close()) run.OutputFailed(mergeDpmPath);
        }
        void Abandon(BatchExport& run) {
            if (reportOpen) run.report_.Abandon();
            reportOpen = false;
            mergeDpm.file.Abandon();
        }
    };

    // `rendered`: the association's report block as UTF-16LE bytes after a byte-order mark, or
    // null to write it here.
    // `window`: a window begun on the association, whose walk writes every output (and
    // `mergeDpmWriter`, opened, the MergeDPM text).
    bool ExportAssociation(size_t j, const CCapturedAssociation& association, CaptureOutputs& outputs,
                           const std::string* rendered, AssociationWindow* window = nullptr,
                           MergeDpmWriter* mergeDpmWriter = nullptr) {
        if (!outputs.opened && !MakeOutputFolders(j)) return false;
        if (!outputs.opened) {
            outputs.opened = true;
            if (cmd_.exportText != 0 && j < reports_.size()) {
                outputs.reportPath = reports_[j];
                outputs.reportOpen = report_.Open(reports_[j]);
                if (!outputs.reportOpen) OutputFailed(reports_[j]);
            }
            if (cmd_.exportMergeDpm != 0 && j < mergeDpms_.size()) {
                outputs.mergeDpmPath = mergeDpms_[j];
                if (!outputs.mergeDpm.file.Open(mergeDpms_[j])) OutputFailed(mergeDpms_[j]);
            }
            if (cmd_.exportDvt != 0 && j < dvtFolders_.size()) presentation_.dvtValueFolder = dvtFolders_[j];
        }
        if (window != nullptr) return WriteWindowed(j, association, outputs, *window, mergeDpmWriter);
        if (outputs.reportOpen) {
            if (rendered == nullptr) {
                WriteCaptureReport(association);  // its first text writes the mark when the file is empty
                outputs.reportHoldsText = true;
            } else if (!rendered->empty()) {
                // Only the first bytes of the file are a mark.
                const size_t skip = outputs.reportHoldsText && rendered->size() >= 2 ? 2 : 0;
                (void)report_.Write(rendered->data() + skip, rendered->size() - skip);
                outputs.reportHoldsText = true;
            }
        }
        if (outputs.mergeDpm.file.IsOpen()) {
            WriteMergeDpmUserInfo(presentation_, outputs.mergeDpm, association);
            outputs.mergeDpm.file.WriteString("\r\n\r\n");  // between the associations' blocks
        }
        if (cmd_.exportDvt != 0 && j < dvtFolders_.size()) return WriteCaptureDvt(dvtFolders_[j], association);
        return true;
    }

    // The outputs of an association written from one walk of its window; false as
    // ExportAssociation.
    bool WriteWindowed(size_t j, const CCapturedAssociation& association, CaptureOutputs& outputs,
                       AssociationWindow& window, MergeDpmWriter* mergeDpmWriter) {
        WindowedWriters writers;
        if (outputs.reportOpen) writers.report = &report_;
        if (outputs.mergeDpm.file.IsOpen()) writers.mergeDpm = mergeDpmWriter;
        DvtScripts scripts;
        if (cmd_.exportDvt != 0 && j < dvtFolders_.size()) {
            if (!OpenDvtScripts(dvtFolders_[j], association, scripts)) return false;
            writers.dvtAcceptor = &scripts.acceptor;
            writers.dvtRequestor = &scripts.requestor;
        }
        WriteWindowedAssociation(presentation_, association, window, writers, 0);
        if (writers.report != nullptr) outputs.reportHoldsText = true;
        if (writers.mergeDpm != nullptr) outputs.mergeDpm.file.WriteString("\r\n\r\n");
        if (writers.dvtAcceptor != nullptr) CloseDvtScripts(scripts);
        return true;
    }

    void WriteCaptureReport(const CCapturedAssociation& association) {
        WriteAssociationReport(presentation_, report_, association, 0);
    }

    // The two scripts of an association, its acceptor's and its requestor's.
    struct DvtScripts {
        PeerOutputFile acceptor;
        PeerOutputFile requestor;
        std::string acceptorName;
        std::string requestorName;
    };

    // False, with the error logged, when a script cannot be opened.
    bool OpenDvtScripts(const std::string& folder, const CCapturedAssociation& association, DvtScripts& scripts) {
        const TcpConnection& c = *association.connection;
        scripts.acceptor.address = c.acceptorIp;
        scripts.acceptor.port = c.acceptorPort;
        scripts.requestor.address = c.requestorIp;
        scripts.requestor.port = c.requestorPort;
        scripts.acceptorName = ScriptName(folder, c.acceptorIp, c.acceptorPort);
        scripts.requestorName = ScriptName(folder, c.requestorIp, c.requestorPort);
        if (!scripts.acceptor.file.Open(scripts.acceptorName)) {
            BATCH_ERROR(scripts.acceptorName + "could not be openned");
            return false;
        }
        if (!scripts.requestor.file.Open(scripts.requestorName)) {
            BATCH_ERROR(scripts.requestorName + "could not be openned");
            return false;
        }
        return true;
    }

    void CloseDvtScripts(DvtScripts& scripts) {
        if (!scripts.acceptor.file.Close()) OutputFailed(scripts.acceptorName);
        if (!scripts.requestor.file.Close()) OutputFailed(scripts.requestorName);
    }

    bool WriteCaptureDvt(const std::string& folder, const CCapturedAssociation& association) {
        const TcpConnection& c = *association.connection;
        DvtScripts scripts;
        if (!OpenDvtScripts(folder, association, scripts)) return false;
        WriteAssociationMessages(presentation_, association.pdus, association.messages, c.acceptorIp, c.acceptorPort, 1, 0,
                                 kWriteDvt, &scripts.acceptor, &scripts.requestor);
        CloseDvtScripts(scripts);
        return true;
    }

    // The script of a peer in a DVT folder: "<address>_<port>.ds" for the peer's first
    // association in this run, "<address>_<port>_2.ds", "_3" and so on for each later one, so
    // that every association keeps its script (and the value files the script names).
    std::string ScriptName(const std::string& folder, const Ipv4Address& address, uint16_t port) {
        const std::string peer = PeerName(address, port);
        const std::string base = ScriptFolderKey(folder) + peer;
        const uint32_t use = scriptUses_.Add(ScriptFolderKey(folder), peer);
        if (use == 1) return base + ".ds";
        const std::string name = FormatText("%s_%u.ds", base.c_str(), use);
        BATCH_INFO(FormatText("%s.ds is taken by an earlier association: this one is written as %s", base.c_str(),
                              name.c_str()));
        return name;
    }

    // A file read whole is exported; one read in part is exported as far as it was read, with a
    // warning that says where and why the reading stopped; one of which nothing sound was read is
    // refused and nothing is written for it.
    void ExportDicomFile(size_t j) {
        BATCH_INFO("Trying to read as a DICOM file");
        ElementsGuard elements;
        DcmFileHeader header;
        DcmDiagText text;
        const DcmFileOutcome outcome =
            DcmReadFileJudged(inputs_[j].c_str(), &elements.head, &header, &text, BatchAskYesNo);
        DcmFreeFileHeader(&header);
        if (outcome.kind == DcmFileReadKind::Nothing || elements.head == nullptr) {
            BATCH_INFO("No DICOM elements read");
            BATCH_ERROR("Could not read " + inputs_[j] + " as a DICOM file: " + outcome.summary);
            for (const std::string& line : outcome.remarks) BATCH_ERROR(line);
            for (const std::string& line : outcome.warnings) BATCH_ERROR(line);
            failed_ = true;
            return;
        }
        if (outcome.kind == DcmFileReadKind::Part) {
            BATCH_WARNING(inputs_[j] + " was " + outcome.summary);
            for (const std::string& line : outcome.remarks) InputWarning(j, line);
            warned_ = true;
        } else {
            for (const std::string& line : outcome.remarks) BATCH_REMARK(inputs_[j] + ": " + line);
        }
        // A file read other than it says it is: each disagreement of its meta group is a warning.
        for (const std::string& line : outcome.warnings) InputWarning(j, line);
        if (!MakeOutputFolders(j)) {
            failed_ = true;
            return;
        }

        if (cmd_.exportText != 0 && j < reports_.size()) {
            if (!report_.Open(reports_[j])) {
                OutputFailed(reports_[j]);
            } else {
                WriteDicomFileReport(presentation_, elements.head);
                if (!report_.Close()) OutputFailed(reports_[j]);
            }
        }
        if (cmd_.exportMergeDpm != 0 && j < mergeDpms_.size()) {
            CStdioFile file;
            if (!file.Open(mergeDpms_[j])) {
                OutputFailed(mergeDpms_[j]);
            } else {
                WriteDicomFileMergeDpm(presentation_, elements.head, file, "\t * DATA SET\r\n", 0);
                if (!file.Close()) OutputFailed(mergeDpms_[j]);
            }
        }
        if (cmd_.exportDvt != 0 && j < dvtFolders_.size()) {
            const std::string script =
                (fs::path(dvtFolders_[j]) / (fs::path(inputs_[j]).stem().string() + ".ds")).string();
            CStdioFile file;
            if (!file.Open(script)) {
                OutputFailed(script);
            } else {
                WriteDicomFileDvt(presentation_, elements.head, file, dvtFolders_[j]);
                if (!file.Close()) OutputFailed(script);
            }
        }
        BATCH_INFO("Finished reading the DICOM file");
    }

    const CCmdProcess& cmd_;
    std::vector<std::string> inputs_;
    std::vector<std::string> reports_;
    std::vector<std::string> mergeDpms_;
    std::vector<std::string> dvtFolders_;
    // Per input, the folders its outputs need (name, whether a DVT folder), made once it was read.
    std::vector<std::vector<std::pair<std::string, bool>>> folders_;
    CUnicodeStdioFile report_;
    // The scripts this run wrote: associations per folder and peer, in the temporary files.
    presentation::ScriptUses scriptUses_{true};
    PresentationState presentation_;  // the run's own presentation context
    uint32_t threads_ = 1;            // threads a capture's associations are extracted on
    bool failed_ = false;
    bool warned_ = false;  // a remark was logged: the data may be incomplete
};

}  // namespace

int32_t CCmdProcess::Run() {
    RegisterDimseMessagePresenter();
    BatchExport run(*this);
    return run.Execute();
}
