// The associations of a capture document: for each one the row its list shows and the key that
// finds it again, and its records (PDUs, messages, bursts, remarks) only while something holds it
// (a window shows it, a statistics report is built of it). Memory follows what is shown, not the
// capture: a document of 200,000 associations holds 200,000 rows and the records of the few
// associations its windows show.
//
// KEY (AssociationStore::Key): the position of the association's connection in the document's
// connection array. The entry there is the connection held in memory, or the record the read
// handed it on to (TcpConnectionArray::CopyHandedOn reads a copy back, as the read left it). A
// connection gives at most one association (every A-ASSOCIATE exchange on it belongs to that one),
// so the position alone names it: extracting that connection again gives the association as it
// was first extracted, its PDUs, messages, bursts and remarks alike.
//
// An association is extracted again only from the capture as it was read: when the capture file
// changed on disk since (MappingsChanged), Hold gives null with kCaptureChangedText, and what is
// loaded stays as it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyser/app/AssociationRows.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/capture/TcpConnection.h"
#include "core/DcmElemNode.h"

class AssociationDirectory;
class CCapturedAssociation;

namespace sondrel {

class AssociationStore {
public:
    struct Key {
        size_t connection = 0;  // the position in the connection array
    };
    // How Add extracts.
    struct Extraction {
        int32_t skipErrors = 0;
        DcmQuestionCallback question = nullptr;
        // Runs the extraction (the document runs it on a worker while the window answers); empty:
        // on the calling thread.
        std::function<void(const std::function<void(const capture::JobControl&)>&)> run;
    };

    // The connections stay the caller's and must outlive the store's loaded associations.
    explicit AssociationStore(TcpConnectionArray& connections);
    ~AssociationStore();
    AssociationStore(const AssociationStore&) = delete;
    AssociationStore& operator=(const AssociationStore&) = delete;

    // Extracts the association of the connection at `position`, appending its remarks to errors
    // (ExtractAssociationMessages). When it has PDUs its row is added and true returned; with
    // `keep` it stays loaded without a holder, for a window about to show it (its first Hold takes
    // it as it is), else it is let go at once.
    bool Add(size_t position, const Extraction& how, std::string& errors, bool keep);

    // An association extracted elsewhere (the live parse thread's) whose connection is at
    // `position` (or nowhere): its row is added and it stays loaded until Clear, never extracted
    // again. The store owns it from here on.
    void Adopt(CCapturedAssociation* association, size_t position);

    // A connection of this many segments or more (both directions) is held as its directory
    // (AssociationDirectory: compact rows, records made again when shown) instead of its whole
    // lists, as the batch leaves such a connection to its window; a test may set another bound
    // for the associations added after. Below it nothing changes.
    static constexpr uint64_t kDirectoryFromSegments = uint64_t{1} << 16;
    static void SetDirectoryFromSegments(uint64_t segments) { directoryFromSegments_ = segments; }
    static constexpr int32_t kDirectoryResumeEvery = 256;  // AssociationDirectory::kResumeEvery
    // Where the directories made after note their resume points (AssociationDirectory::ResumeEvery).
    static void SetDirectoryResumeEvery(int32_t pdus) { directoryResumeEvery_ = pdus; }

    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    // The rows, shared with the association list (not changed after the open).
    const std::vector<AssociationRow>& Rows() const { return *rows_; }
    std::shared_ptr<const std::vector<AssociationRow>> SharedRows() const { return rows_; }
    Key KeyOf(size_t index) const { return keys_[index]; }

    // The association, loaded (extracted again) when it is not; each Hold is matched by a LetGo.
    // Null when it cannot be had: `failure` says why (kCaptureChangedText for a changed capture).
    CCapturedAssociation* Hold(size_t index, std::string* failure = nullptr);
    // The last holder letting go frees the association's records.
    void LetGo(size_t index);
    // The association when loaded, else null (nothing is loaded).
    CCapturedAssociation* Loaded(size_t index) const;
    size_t LoadedCount() const { return loaded_.size(); }

    // Whether the association is held as its directory (its windows list it from the rows and
    // make its records again when shown); its whole lists can still be had through Hold for an
    // action that walks them, and are let go after it as any hold.
    bool HeldAsDirectory(size_t index) const { return index < directoryKeys_.size() && directoryKeys_[index]; }
    // The directory of such an association, made again when it is not held, with its connection;
    // each hold is matched by LetGoDirectory. Null when it cannot be had (`failure` says why).
    struct DirectoryHold {
        AssociationDirectory* directory = nullptr;
        TcpConnection* connection = nullptr;
    };
    DirectoryHold HoldDirectory(size_t index, std::string* failure = nullptr);
    void LetGoDirectory(size_t index);
    size_t DirectoryCount() const { return directories_.size(); }

    // Told of each association loaded and of each about to be freed (the document registers and
    // unregisters its segments and bursts for the simulator pages).
    std::function<void(CCapturedAssociation&)> onLoaded;
    std::function<void(CCapturedAssociation&)> onFreeing;

    // Frees every loaded association, removes the statistics reports saved of any association and
    // forgets the rows.
    void Clear();

private:
    struct LoadedRecords {
        std::unique_ptr<TcpConnection> copy;  // read back from its record; null when the array holds it
        CCapturedAssociation* association = nullptr;
        int holders = 0;
        bool pinned = false;  // adopted: never let go before Clear
    };
    // The connection at the key's position, read back into `copy` when it was handed on; null
    // when it cannot be had (`failure` says why).
    TcpConnection* ConnectionAt(size_t position, std::unique_ptr<TcpConnection>& copy, std::string* failure) const;
    void Free(size_t index, LoadedRecords& loaded);
    // Whether the connection is long enough to be held as a directory.
    static bool Long(const TcpConnection& connection);
    struct LoadedDirectory {
        std::unique_ptr<TcpConnection> copy;  // as LoadedRecords::copy
        TcpConnection* connection = nullptr;
        std::unique_ptr<AssociationDirectory> directory;
        int holders = 0;
    };
    // Before anything else extracts the association's connection: the walk the directory keeps
    // between visits ends.
    void EndDirectoryVisits(size_t index);
    static inline uint64_t directoryFromSegments_ = kDirectoryFromSegments;
    static inline int32_t directoryResumeEvery_ = kDirectoryResumeEvery;

    TcpConnectionArray& connections_;
    std::vector<Key> keys_;
    std::shared_ptr<std::vector<AssociationRow>> rows_ = std::make_shared<std::vector<AssociationRow>>();
    std::unordered_map<size_t, LoadedRecords> loaded_;
    std::vector<bool> directoryKeys_;  // per association: held as its directory
    std::unordered_map<size_t, LoadedDirectory> directories_;
    // The statistics report saved of an association, kept while it is not loaded (a loaded one
    // keeps it in its tempFilePath).
    std::unordered_map<size_t, std::string> reports_;
};

}  // namespace sondrel
