#include "analyser/presentation/CElementPresenter.h"

std::string CElementPresenter::InsertTreeItem(ElementTreeHandle, DcmElemNode*, DcmElemNode**,
                                              ElementTreeModel::InsertAfter, const ElementTreeItem*,
                                              ElementTreeHandle*) {
    return {};
}

std::vector<std::string> SplitFields(std::string_view, std::string_view) { return {}; }
bool CheckValueMultiplicity(std::string_view, int32_t) { return true; }
bool DictionaryVRAdmits(std::string_view, std::string_view) { return false; }
