// The tolerant data-set reader: turns the bytes of a data set (a command set, the data set of
// a message, a file's contents) into element trees. It never stops at a defect it can step
// over: it keeps what it could read, attaches a "DispLength", "Value" or "VR" record to the
// node that was wrong and appends a message to the caller's diagnostics text.
//
// A sequence or item whose contents do not parse in the encoding of the surrounding list is
// read a second time, from the same start, in the other VR encoding, and kept when that works.
//
// In explicit VR, a VR the standard does not name is read with the long header (two reserved
// bytes and a 32-bit length), as every VR added to the standard has it, and a "VR" record says so.
//
// Statuses: 0 read to the end or to a delimiter; 2 undecodable past some element, or missing
// arguments; 3 the data ended where a value was due, or memory ran out; 4 read to the end with
// warnings (a value or sequence shorter than its length, or a nested list that failed in both
// encodings after warnings). The list built so far always belongs to the caller, whatever the
// status; it is released with DcmFreeElemNodes.
//
// The readers keep no state between calls and may run on several threads at once (each on its
// own buffer and diagnostics text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmDiagnostics.h"
#include "core/DcmElemNode.h"
#include "core/upperlayer/DcmBuffer.h"

// How a program wants its data sets read. Every program links the same reader; the
// de-identification program reads without second attempts and without the warnings status.
struct DcmReadOptions {
    // 1: a nested list that fails is read again in the other VR encoding. 0: the failure ends
    // the enclosing list with status 2.
    int32_t secondAttempt = 1;
    // 1: short values and short sequences raise the status to 4. 0: they are only reported.
    int32_t warningsStatus = 1;
    // Most sequences nested in one another below the top list (an item in a sequence is no
    // level of its own); a deeper list is reported and not read.
    uint32_t maxDepth = 128;
    // Work allowed for one call (about one unit per byte read, second attempts included) before
    // further second attempts are refused; 0 derives it from the bytes at hand.
    uint64_t workBudget = 0;
    // 0: every value is read whole. N > 0: a plain value longer than kDcmSparseValueFloor whose VR
    // is a binary one (OB, OW, OF, OD, OL, OV, UN, as read or, in implicit VR, the dictionary's)
    // has only its first N bytes read; the rest of its valueLength bytes read as zero and cost
    // no memory (DcmAllocSparseNodeValue). For readers that show such values by their first
    // bytes alone; the remarks and the tree are those of a whole reading.
    uint32_t binaryValuePrefix = 0;
    // 1: the caller writes nothing into the values read in part (it looks at their first bytes
    // and releases the tree): their mappings are kept from one value to the next on the thread
    // (DcmAllocReusableSparseNodeValue) instead of being mapped and unmapped for each. 0: each
    // such value is a mapping of its own, which a caller may fill whole.
    uint32_t reuseSparseValues = 0;
    // 0: values are read. N > 0: a plain value longer than N bytes (and than kDcmSparseValueFloor)
    // whose VR is a binary one (as for binaryValuePrefix, and the dictionary's OX; fragments of
    // encapsulated pixel data too), held whole by a regular file that the buffer reads as it is, is left in the file: a
    // deferred value (DcmDeferredValue.h) of which only the first kDcmDeferredPrefix bytes are
    // read. The tree and the remarks are those of a whole reading. For a caller that writes most
    // such values out unchanged and loads the others (DcmLoadDeferredValue) before it reads them.
    uint32_t deferValuesAbove = 0;
};

// Values up to this length are always read whole.
inline constexpr uint32_t kDcmSparseValueFloor = 64 * 1024;

// The program variant without second attempts and without the warnings status.
inline DcmReadOptions DcmReadOptionsWithoutSecondAttempt() {
    DcmReadOptions options;
    options.secondAttempt = 0;
    options.warningsStatus = 0;
    return options;
}

// The options used when a caller passes none. A program sets them once at start-up.
void DcmSetDefaultReadOptions(const DcmReadOptions& options);
DcmReadOptions DcmGetDefaultReadOptions();

// Options of the reads of the calling thread while the object lives, in place of the defaults,
// for a caller that reads through a function taking no options (DcmReadFile): a first look at
// many files that needs their text values, not their pixel data. Scopes nest.
class DcmThreadReadOptions {
public:
    explicit DcmThreadReadOptions(const DcmReadOptions& options);
    ~DcmThreadReadOptions();
    DcmThreadReadOptions(const DcmThreadReadOptions&) = delete;
    DcmThreadReadOptions& operator=(const DcmThreadReadOptions&) = delete;

private:
    DcmReadOptions options_;
    const DcmReadOptions* previous_;
};

// Where a read met its defects, for a caller that must say where a data set went wrong. Offsets
// count from the start of the buffer handed to the reader (plus origin), also inside sequences
// of defined length; messages dropped with a failed first attempt are dropped here too.
struct DcmReadReport {
    struct Defect {
        uint64_t offset = 0;        // where the element (or the header being read) starts
        uint16_t group = 0xFFFF;    // the element's tag; 0xFFFF when its tag could not be read
        uint16_t element = 0xFFFF;
        std::string message;        // the diagnostics text of the defect
        bool remark = false;        // read all the same (an unknown VR, a sequence read in the other encoding)
    };
    uint64_t origin = 0;                 // added to every offset (a file's data start)
    std::vector<Defect> defects;         // in the order they were met
    std::vector<uint64_t> topOffsets;    // start of each node of the top-level list, in order
    std::vector<uint64_t> topEnds;       // where reading each of them ended (its end, or where it broke off)
};

// A whole data set. encoding is the caller's guess or knowledge on entry (100, 101 or 102) and
// the encoding in force at the end on return (after the switch to the transfer syntax named
// by (0002,0010)). The buffer's input byte order is set from it.
// With a report, where each defect was met is noted in it as well.
[[nodiscard]] int DcmParseDataSet(DcmBuffer* buffer, DcmElemNode** head, DcmEncoding& encoding, DcmDiagText* diagnostics,
                    DcmQuestionCallback question, const DcmReadOptions* options = nullptr,
                    DcmReadReport* report = nullptr);

// A list in implicit VR, read until the data ends or a delimiter is met. consumed receives the
// bytes the call consumed. Without a list head to fill: 2 and no message.
[[nodiscard]] int DcmParseImplicit(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                     DcmQuestionCallback question, const DcmReadOptions* options = nullptr);

// The same in explicit VR, in the buffer's input byte order.
[[nodiscard]] int DcmParseExplicit(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                     DcmQuestionCallback question, const DcmReadOptions* options = nullptr);

// The items of encapsulated pixel data, each into a node: 1 when the sequence delimiter
// (FFFE,E0DD) ended them, 0 otherwise.
[[nodiscard]] int DcmParsePixelItems(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                       DcmQuestionCallback question, const DcmReadOptions* options = nullptr);
