// The first pass of a run: the identities of every input learnt before anything is written, so
// that each file's kept texts and the XML beside it are matched against the whole run's
// identities, a patient whose file comes later in the walk included, and the matching index is
// built once.
#include <exception>

#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/PathText.h"


void CAnonymizer::LearnIdentities(CollectedFolder& root, bool fileMode, bool anonymizeXml) {
    learnedUids_->Clear();
    shiftsToLog_.clear();
    learning_ = true;
    struct LearningScope {
        CAnonymizer* engine;
        ~LearningScope() {
            engine->learnedUids_->Release();
            engine->learning_ = false;
        }
    } scope{this};
    if (fileMode) {
        if (root.files.empty() || Cancelled()) return;
        const CollectedFile file = root.files.front();
        const std::string input = JoinPath(root.name, file.name);
        if (anonymizeXml && IsXmlSideFile(input, file.name)) {
            LearnXmlFile(input);
        } else {
            LearnDicomFile(input, false);
        }
        return;
    }
    // In the order the second pass writes: DICOM files, DICOMDIRs, XML files.
    for (int phase = 0; phase < (anonymizeXml ? 3 : 2) && !Cancelled(); ++phase) LearnFolder(root, "", phase);
}

void CAnonymizer::LearnElements(DcmElemNode*& head, int32_t dicomDirMode) {
    const int32_t log = doNotWriteLog_;
    const int32_t warnings = warnings_;
    const int32_t identityWarnings = identityWarnings_;
    doNotWriteLog_ = 1;
    try {
        AnonymizeElements(head, "", dicomDirMode);
    } catch (const std::exception&) {
        // What was recorded before stays recorded; the second pass meets the fault again.
    }
    // The run keeps the dates the rules replaced (runDates_); the data set's own are the writing pass's.
    replacedDates_.clear();
    ruleDateNodes_.clear();
    doNotWriteLog_ = log;
    warnings_ = warnings;
    identityWarnings_ = identityWarnings;
    passFailure_.clear();
}

void CAnonymizer::UseLearnedUids(const std::string& input) {
    const std::string relative = runSource_.empty() ? std::string() : LexicallyBelow(input, runSource_);
    generatedFor_ = relative.empty() || relative == ".." || relative.rfind("../", 0) == 0 ? input : relative;
    generatedCount_ = 0;
    learnedUids_->Hold(input, learning_);
}
