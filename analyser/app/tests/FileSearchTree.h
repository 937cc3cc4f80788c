// The file search tests' tree and event collector. MakeSearchTree copies the tree made by
// data/search/make_search_fixtures.sh (dump2dcm) and adds what git cannot keep: a FIFO, a link
// loop, a link to a file and an unreadable file. The dictionary must be open (the job's value
// texts and implicit-VR files need it).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "analyser/app/FileSearchJob.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace filesearchtest {

namespace fs = std::filesystem;

// Collects what the job reports; may stop the job after a number of rows.
class Collector : public sondrel::FileSearchEvents {
public:
    void Status(std::string text) override { statuses.push_back(std::move(text)); }
    void Progress(uint64_t done, uint64_t total) override { progress.emplace_back(done, total); }
    void Results(capture::JobResult result) override {
        ++results;
        last = std::move(result);
    }
    void Rows(std::vector<sondrel::FileSearchRow> batch) override {
        batches.push_back(batch.size());
        // The hits of a batch were all counted before the next Progress.
        countedBefore.push_back(progress.empty() ? 0 : progress.back().first);
        for (sondrel::FileSearchRow& row : batch) rows.push_back(std::move(row));
        if (stopAfter > 0 && rows.size() >= stopAfter) stop.request_stop();
    }

    std::vector<std::string> statuses;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    std::vector<sondrel::FileSearchRow> rows;
    std::vector<size_t> batches;          // the size of each batch
    std::vector<uint64_t> countedBefore;  // the matches Progress had given before each batch
    capture::JobResult last;
    int results = 0;
    size_t stopAfter = 0;
    std::stop_source stop;
};

inline void OpenDictionary() {
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
}

inline void MakeSearchTree(const fs::path& root) {
    fs::copy(testsupport::SourceDir() / "analyser/app/tests/data/search/tree", root, fs::copy_options::recursive);
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory_symlink("..", root / "a" / "loop");
    fs::create_symlink("c/CT2.DCM", root / "link.dcm");
    testsupport::WriteFile(root / "locked.dcm", std::string(200, 'x'));
    fs::permissions(root / "locked.dcm", fs::perms::none);
}

}  // namespace filesearchtest
