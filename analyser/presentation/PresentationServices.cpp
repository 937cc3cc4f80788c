/*
 * Fills a service set with the process-wide dictionary and INI store, and a UID maker that works
 * under the given root when one is passed.
 */
#include "analyser/presentation/PresentationState.h"

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"

PresentationServices PresentationServices::OfProcess() {
    PresentationServices services;
    services.dictionary = CDcmDictionary::GetInstance();
    services.ini = CIniStore::GetInstance();
    services.generateUid = [](const std::optional<std::string>& root) {
        return root ? CUidGenerator::GenerateUnder(*root) : CUidGenerator::Generate();
    };
    return services;
}
