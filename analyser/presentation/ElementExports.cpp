#include "analyser/presentation/CElementPresenter.h"

void CElementPresenter::WriteDvtElement(const std::string&, CStdioFile&, const std::string&, const std::string&,
                                        const std::string&) {}
void CElementPresenter::WriteMergeDpmElement(const std::string&, CStdioFile&, uint16_t) {}
void CElementPresenter::WriteReportElement(const std::string&) {}
