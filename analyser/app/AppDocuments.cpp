#include "analyser/app/AppDocuments.h"

#include <cstdio>
#include <filesystem>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppState.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/DimseMessage.h"

namespace sondrel {

void FreeAnalysedAssociation(CCapturedAssociation* association) {
    if (association == nullptr) return;
    FreeAssociationConnection(association);
    DcmFreeMessageList(association->messages);
    FreePduList(&association->pdus);
    if (!association->tempFilePath.empty()) {
        std::error_code ec;
        std::filesystem::remove(association->tempFilePath, ec);
        std::filesystem::path tmp(association->tempFilePath);
        tmp.replace_extension(".tmp");
        std::filesystem::remove(tmp, ec);
    }
    delete association;
}

CKelvoZeptDoc::~CKelvoZeptDoc() {
    for (CCapturedAssociation* a : associations_) FreeAnalysedAssociation(a);
}

bool CKelvoZeptDoc::OnNewDocument() {
    AppState& state = AppState::Get();
    if (state.dynamicOpen != 0) {
        state.dynamicOpen = 0;
        dynamic_ = true;
        std::vector<CCapturedAssociation*>& pairs = LockAnalyzedPeerPairs();
        associations_.insert(associations_.end(), pairs.begin(), pairs.end());
        pairs.clear();
        UnlockAnalyzedPeerPairs();
    }
    return true;
}

DocumentView::DocumentView(appframe::Document* document) {
    setAlignment(Qt::AlignCenter);
    const QString what = document->PathName().isEmpty() ? document->Title() : document->PathName();
    setText(what);
}

}  // namespace sondrel
