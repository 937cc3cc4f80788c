#include "analyser/presentation/CElementPresenter.h"

void CElementPresenter::FormatValues(std::string& joined, std::vector<std::string>& values,
                                     std::vector<int32_t>& lengths, int32_t, const std::string&) {
    joined.clear();
    values.clear();
    lengths.clear();
}

void CElementPresenter::GetValueText(std::string& content, std::vector<std::string>& values,
                                     std::vector<int32_t>& lengths) {
    UpdateValueClass();
    FormatValues(content, values, lengths, ValueFormTree, ".");
}

std::string CElementPresenter::GetStatusMeaning() const { return {}; }
