/*
 * Keeps a row and a connection position for each association and loads its records on demand. Add
 * walks an association once for its row, as whole lists or, when it is long, as a directory. Hold
 * and HoldDirectory build dropped records again from the connection and count their holders, until
 * LetGo or LetGoDirectory releases the last one. One index ties rows_, keys_, directoryKeys_ and
 * the maps together, so rows and keys are appended in step and removed only by Clear. Connections
 * belong to the referenced array or to a copy stored beside the records.
 */
#include "analyser/app/AssociationStore.h"

#include <filesystem>
#include <system_error>

#include "analyser/capture/AssociationDirectory.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/DimseMessage.h"

namespace sondrel {

namespace {

// The windows hold data sets with their long values by their first bytes: an association loaded
// again is extracted the same way as the first time.
constexpr DataSetKeeping kKeeping = DataSetKeeping::Shown;

void FreeRecords(CCapturedAssociation* a) {
    a->connection = nullptr;  // the array's or the store's copy, not the association's
    DcmFreeMessageList(a->messages);
    FreePduList(&a->pdus);
    delete a;
}

// A saved statistics report and the temporary file beside it.
void RemoveReport(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::path tmp(path);
    tmp.replace_extension(".tmp");
    std::filesystem::remove(tmp, ignored);
}

// The list's row of an association held as its directory: what MakeAssociationRow reads of the
// whole lists, read from the rows.
AssociationRow DirectoryRow(const AssociationDirectory& directory, const TcpConnection& c, int number) {
    AssociationRow row;
    row.number = number;
    row.hasConnection = true;
    row.requestorIp = c.requestorIp;
    row.requestorPort = c.requestorPort;
    row.acceptorIp = c.acceptorIp;
    row.acceptorPort = c.acceptorPort;
    // The frame stays 0 without PDUs or for a negative value, which has no unsigned equivalent.
    if (directory.PduCount() > 0 && directory.PduAt(0).firstFrame >= 0.0) {
        row.firstFrame = static_cast<uint64_t>(directory.PduAt(0).firstFrame);
    }
    row.pdus = directory.PduCount();
    for (size_t i = 0; i < directory.UnitCount(); ++i) {
        if (directory.UnitAt(i).kind == AssociationDirectory::UnitKind::Message) ++row.messages;
    }
    return row;
}

}  // namespace

// Counts the segments of both directions together: with a threshold of 1000, 600 from the
// requestor and 400 from the acceptor are enough.
bool AssociationStore::Long(const TcpConnection& c) {
    return c.requestorSent.segmentCount + c.acceptorSent.segmentCount >= directoryFromSegments_;
}

AssociationStore::AssociationStore(TcpConnectionArray& connections) : connections_(connections) {}

AssociationStore::~AssociationStore() { Clear(); }

// Returns the array's own connection if it is still there, and leaves `copy` untouched. For one
// that was handed on, it reads a copy back into `copy`, which the caller must keep as long as it
// uses the pointer. Null means that neither worked, with the reason in `failure` if given.
TcpConnection* AssociationStore::ConnectionAt(size_t position, std::unique_ptr<TcpConnection>& copy,
                                              std::string* failure) const {
    if (position >= connections_.size()) {
        if (failure != nullptr) *failure = "The association's connection is no longer there.";
        return nullptr;
    }
    if (TcpConnection* held = connections_[position]; held != nullptr) return held;
    std::string why;
    if (connections_.HandedOn(position)) {
        copy = connections_.CopyHandedOn(position);
        if (copy != nullptr) return copy.get();
        why = "its record in the temporary file of the read could not be read back";
    } else {
        why = "it is no longer there";
    }
    if (failure != nullptr) *failure = "The association's connection can not be read again: " + why + ".";
    return nullptr;
}

// Returns false with no row or key appended when the connection can not be had or there is nothing
// to show. With `keep` false the row stays but the records go, and a later Hold or HoldDirectory
// reads them again.
bool AssociationStore::Add(size_t position, const Extraction& how, std::string& errors, bool keep) {
    std::unique_ptr<TcpConnection> copy;
    TcpConnection* connection = ConnectionAt(position, copy, nullptr);
    if (connection == nullptr) return false;
    CCapturedAssociation* association = nullptr;
    if (Long(*connection)) {
        // A long association is walked once for its directory's rows; its records are let go
        // as the walk passes them. One the window makes whole is held whole, as before.
        auto directory = std::make_unique<AssociationDirectory>();
        directory->ResumeEvery(directoryResumeEvery_);
        std::unique_ptr<CCapturedAssociation> whole;
        AssociationDirectory::Outcome outcome = AssociationDirectory::Outcome::Nothing;
        const auto build = [&](const capture::JobControl&) {
            outcome = directory->Build(*connection, kKeeping, how.question, errors, &whole);
        };
        // how.run must finish the job before it returns: build writes outcome and whole by
        // reference, and both are read right after.
        if (how.run) {
            how.run(build);
        } else {
            build(capture::JobControl{});
        }
        if (outcome == AssociationDirectory::Outcome::Nothing) return false;
        if (outcome == AssociationDirectory::Outcome::Directory) {
            if (directory->UnitCount() == 0 || directory->PduCount() == 0) return false;
            // The index is the next free position and the number shown is one higher: with three
            // keys held, the new association gets index 3 and number 4.
            const size_t index = keys_.size();
            rows_->push_back(DirectoryRow(*directory, *connection, static_cast<int>(index + 1)));
            keys_.push_back(Key{position});
            // Resizing keeps the earlier flags and gives the new slot false before it is set.
            directoryKeys_.resize(keys_.size(), false);
            directoryKeys_[index] = true;
            if (!keep) return true;
            LoadedDirectory& loaded = directories_[index];
            loaded.copy = std::move(copy);
            // This may point into the copy moved just above; moving a unique_ptr does not move its
            // object, so the address still holds.
            loaded.connection = connection;
            loaded.directory = std::move(directory);
            return true;
        }
        // The walk gave whole lists instead of a directory, so they take the ordinary path below,
        // which skips the extraction when PDUs are present.
        association = whole.release();
    }
    const auto extract = [&](const capture::JobControl& control) {
        ExtractAssociationMessages(association, errors, how.skipErrors, how.question, control);
    };
    if (association == nullptr) {
        association = new CCapturedAssociation;
        association->connection = connection;
        association->dataSetKeeping = kKeeping;
    } else {
        association->connection = connection;
    }
    // The window's whole lists are the extraction's already.
    const bool extracted = association->pdus != nullptr;
    if (!extracted && how.run) {
        how.run(extract);
    } else if (!extracted) {
        extract(capture::JobControl{});
    }
    if (association == nullptr) return false;  // the extraction dropped it (nothing to show, stopped)
    if (association->pdus == nullptr) {
        FreeRecords(association);
        return false;
    }
    const size_t index = keys_.size();
    rows_->push_back(MakeAssociationRow(*association, static_cast<int>(index + 1)));
    keys_.push_back(Key{position});
    directoryKeys_.resize(keys_.size(), false);
    // The row holds plain values taken above, so it outlives the records freed here.
    if (!keep) {
        FreeRecords(association);
        // What the extraction read of the capture is given back with the records.
        return true;
    }
    LoadedRecords& loaded = loaded_[index];
    loaded.copy = std::move(copy);
    loaded.association = association;
    // Called once the entry is in loaded_, so the callback can already find it through Loaded.
    if (onLoaded) onLoaded(*association);
    return true;
}

// Takes over an association that was extracted elsewhere; null is ignored. It is pinned, so LetGo
// keeps it even without holders and only Clear frees it.
void AssociationStore::Adopt(CCapturedAssociation* association, size_t position) {
    if (association == nullptr) return;
    const size_t index = keys_.size();
    rows_->push_back(MakeAssociationRow(*association, static_cast<int>(index + 1)));
    keys_.push_back(Key{position});
    directoryKeys_.resize(keys_.size(), false);
    LoadedRecords& loaded = loaded_[index];
    loaded.association = association;
    loaded.pinned = true;
    if (onLoaded) onLoaded(*association);
}

// Adds a holder to the loaded records, or extracts them again when they are not in memory. Each
// successful call needs one LetGo; a null result counts no holder and needs none.
CCapturedAssociation* AssociationStore::Hold(size_t index, std::string* failure) {
    if (index >= keys_.size()) {
        if (failure != nullptr) *failure = "No such association.";
        return nullptr;
    }
    if (auto found = loaded_.find(index); found != loaded_.end()) {
        ++found->second.holders;
        return found->second.association;
    }
    std::unique_ptr<TcpConnection> copy;
    TcpConnection* connection = ConnectionAt(keys_[index].connection, copy, failure);
    if (connection == nullptr) return nullptr;
    // Bytes past a new end would read as zeros: a changed capture is not read again.
    if (MappingsChanged(connection->mappings)) {
        if (failure != nullptr) *failure = kCaptureChangedText;
        return nullptr;
    }
    // A directory of the same association may be partway through a walk; its visits end first, so
    // that only one walk reads the connection.
    EndDirectoryVisits(index);
    auto* association = new CCapturedAssociation;
    association->connection = connection;
    association->dataSetKeeping = kKeeping;
    std::string remarks;  // the association keeps its own; the open showed them already
    // Passes 1 where Add passes how.skipErrors, and leaves the question and the job control at
    // their defaults.
    ExtractAssociationMessages(association, remarks, 1);
    // The check above covers only the time before the read; this one discards records that may
    // hold zeros from a capture cut short meanwhile.
    if (association != nullptr && MappingsChanged(connection->mappings)) {  // changed while it was read
        FreeRecords(association);
        association = nullptr;
        if (failure != nullptr) *failure = kCaptureChangedText;
        return nullptr;
    }
    if (association == nullptr || association->pdus == nullptr) {
        if (association != nullptr) FreeRecords(association);
        if (failure != nullptr) *failure = "The association could not be extracted again.";
        return nullptr;
    }
    // Free set the report's path aside when the records were last dropped. It moves back to the
    // association, so that only one place holds it.
    if (auto report = reports_.find(index); report != reports_.end()) {
        association->tempFilePath = std::move(report->second);
        reports_.erase(report);
    }
    LoadedRecords& loaded = loaded_[index];
    loaded.copy = std::move(copy);
    loaded.association = association;
    loaded.holders = 1;
    if (onLoaded) onLoaded(*association);
    return association;
}

// Unknown or already freed indexes are ignored, and the count never falls below zero. After two
// Hold calls that found no records loaded, the first LetGo leaves 1 and keeps them, and the second
// reaches 0 and frees them.
void AssociationStore::LetGo(size_t index) {
    auto found = loaded_.find(index);
    if (found == loaded_.end()) return;
    if (found->second.holders > 0) --found->second.holders;
    if (found->second.holders > 0 || found->second.pinned) return;
    Free(index, found->second);
    loaded_.erase(found);
}

// Counts no holder, so the pointer is good only until someone else's LetGo, or Clear, frees the
// records.
CCapturedAssociation* AssociationStore::Loaded(size_t index) const {
    const auto found = loaded_.find(index);
    return found != loaded_.end() ? found->second.association : nullptr;
}

// The order matters: onFreeing still sees the association complete, the report's path is saved
// before the delete, and the connection copy goes after the association that used it. The emptied
// map entry is left for the caller to erase.
void AssociationStore::Free(size_t index, LoadedRecords& loaded) {
    CCapturedAssociation* a = loaded.association;
    if (a == nullptr) return;
    if (onFreeing) onFreeing(*a);
    if (!a->tempFilePath.empty()) reports_[index] = std::move(a->tempFilePath);
    a->tempFilePath.clear();
    FreeRecords(a);
    loaded.association = nullptr;
    loaded.copy.reset();
}

// Hands out plain pointers to the directory and its connection, valid until the last
// LetGoDirectory or Clear. An empty result counts no holder.
AssociationStore::DirectoryHold AssociationStore::HoldDirectory(size_t index, std::string* failure) {
    if (!HeldAsDirectory(index)) {
        if (failure != nullptr) *failure = "No such association.";
        return {};
    }
    if (auto found = directories_.find(index); found != directories_.end()) {
        ++found->second.holders;
        return {found->second.directory.get(), found->second.connection};
    }
    std::unique_ptr<TcpConnection> copy;
    TcpConnection* connection = ConnectionAt(keys_[index].connection, copy, failure);
    if (connection == nullptr) return {};
    if (MappingsChanged(connection->mappings)) {
        if (failure != nullptr) *failure = kCaptureChangedText;
        return {};
    }
    // Its whole lists, when loaded, have stopped reading the connection: one walk at a time.
    auto directory = std::make_unique<AssociationDirectory>();
    directory->ResumeEvery(directoryResumeEvery_);
    std::string remarks;  // the open showed them already
    const AssociationDirectory::Outcome outcome = directory->Build(*connection, kKeeping, nullptr, remarks);
    if (MappingsChanged(connection->mappings)) {
        if (failure != nullptr) *failure = kCaptureChangedText;
        return {};
    }
    // Build was given no place for whole lists here, so an outcome other than Directory is a
    // failure, as is a directory without units.
    if (outcome != AssociationDirectory::Outcome::Directory || directory->UnitCount() == 0) {
        if (failure != nullptr) *failure = "The association could not be extracted again.";
        return {};
    }
    LoadedDirectory& loaded = directories_[index];
    loaded.copy = std::move(copy);
    loaded.connection = connection;
    loaded.directory = std::move(directory);
    loaded.holders = 1;
    return {loaded.directory.get(), loaded.connection};
}

// There is no pinning and no report path to save here: erasing the entry drops the directory and
// its connection copy together.
void AssociationStore::LetGoDirectory(size_t index) {
    auto found = directories_.find(index);
    if (found == directories_.end()) return;
    if (found->second.holders > 0) --found->second.holders;
    if (found->second.holders > 0) return;
    directories_.erase(found);
}

// Leaves the directory loaded with its holders and does nothing when there is none.
void AssociationStore::EndDirectoryVisits(size_t index) {
    if (auto found = directories_.find(index); found != directories_.end()) found->second.directory->EndVisits();
}

// Drops everything whatever the holder counts say, so pointers from Hold and HoldDirectory must no
// longer be in use.
void AssociationStore::Clear() {
    directories_.clear();
    directoryKeys_.clear();
    for (auto& [index, loaded] : loaded_) Free(index, loaded);
    loaded_.clear();
    // Must follow the loop above, where Free adds the paths of the loaded associations to
    // reports_; run earlier, it would leave their files on disk.
    for (const auto& [index, path] : reports_) RemoveReport(path);
    reports_.clear();
    keys_.clear();
    keys_.shrink_to_fit();
    // The list may still share the rows: the store starts a fresh vector.
    rows_ = std::make_shared<std::vector<AssociationRow>>();
}

}  // namespace sondrel
