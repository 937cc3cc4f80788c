// The PDUs the batch's window writes out while a message still open holds its walk: each with
// the messages that begin in it, as records in an unnamed temporary file read back once, in the
// order they were written (the walk meets them in that order), and made again there as they were.
//
// KEY of writing a PDU out: what the walk gives at it is made from what is written, and nothing
// else reads the PDU or its messages before the walk comes back to it. So a PDU may leave memory
// when it was fed to the assembly (the watch saw it), it is not an A-ASSOCIATE PDU (those stay:
// the messages and the extraction read their contexts), none of its PDVs holds a value copied
// into memory (a PDV's value is stretches of the connection's bytes, which stay where they are as
// long as the connection lives), and every PDV is a fragment of no message for good (the
// assembly left it out: DimseAssembler::LastLeftOut; a PDV no message owns yet may still be a
// fragment of a message not handed on, so only that verdict lets it go), or a fragment of a
// message handed on already (so every fragment of it was fed), which either
// - begins in that PDU, its later fragments in PDUs after it (let go as they were fed, every PDV
//   of theirs joined to a data set, or still held): it is written with the PDU, or
// - began in an earlier PDU (an EarlierFragment), which the walk comes to first: the message is in
//   memory there, and reads nothing of this PDU (its trees let go, none of its command set's
//   fragments here), or it was written out with that PDU and is made again there.
// Either way the walk finds the message again by the fragment's place (PDU, PDV) when it comes here,
// as the whole list's walk does, and finds none at a fragment of no message, where it gives the
// PDU as the whole list's walk does; nothing is walked at the PDUs let go. A message written out goes
// with its command set let go, read again from its fragments: one in this PDU is written as that
// PDV's index, one in a later PDU is carried as a copy of that PDV's record (its value's stretches
// point into the connection's bytes), which the message made again reads and its caller owns as
// long as it (the later PDU keeps its own record, which nothing of the message reads); and with its
// data set, when it has one, let go too (read again from its stretches, which point into the
// connection's bytes like the PDVs' values). A set held with its values shown goes with its tree,
// written as its source and made again from it as it was first read (the KEY of a shown set
// leaving memory, at ShownDataSetMayLeave in DimseMessage.h: the window writes out only messages
// it has given no reader); a set held whole keeps the PDU. What brings it back identical: every member of the PDU, its record, its PDVs and its
// messages (a data set's source with its coded stretches) is written as it stands (the
// A-ASSOCIATE PDUs the messages point at and the segments the byte ranges and value stretches
// point into outlive the window), and read back into new objects in the same order. The remarks
// of the PDU's and its PDVs' reading (a context never accepted, a length past its PDU, a fixed
// PDU longer than 4) are members like the others: each list is written in its order, each remark
// as its field name and text up to their terminators, and made again as the same list; nothing
// reads them before the walk comes back (the texts for the log were written as the PDU was read).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

class WrittenOutPdus {
public:
    WrittenOutPdus() = default;
    ~WrittenOutPdus();
    WrittenOutPdus(const WrittenOutPdus&) = delete;
    WrittenOutPdus& operator=(const WrittenOutPdus&) = delete;

    // A PDV of the PDU that is a fragment of a message handed on that began in an earlier PDU:
    // its index among the PDU's PDVs, and that message while it is in memory (null: it was
    // written out with its first PDU, which is made again before this one).
    struct EarlierFragment {
        uint32_t pdv = 0;
        const DimseMessage* owner = nullptr;
    };
    // Whether the PDU, the messages that begin in it (each once, in the order of their first
    // fragments), the fragments of messages begun before it and its PDVs of no message (their
    // indexes) can be written out, by the KEY above.
    static bool Fits(const PduListNode& node, const std::vector<const DimseMessage*>& messages,
                     const std::vector<EarlierFragment>& earlier, const std::vector<uint32_t>& ownerless);
    // Writes the PDU at its place in the whole list, after every place written before, with the
    // messages that begin in it; false when it does not fit or the file cannot take it (none to be
    // had, a full disk): the caller keeps it then.
    bool Put(int32_t place, const PduListNode& node, const std::vector<const DimseMessage*>& messages,
             const std::vector<EarlierFragment>& earlier, const std::vector<uint32_t>& ownerless);
    // The place of the first PDU written out and not taken back yet, or INT32_MAX.
    int32_t FrontPlace() const { return count_ != 0 ? front_ : INT32_MAX; }
    size_t Count() const { return count_; }
    uint64_t Written() const { return written_; }

    // The first PDU written out, made again: its messages' command sets are read from its PDVs.
    struct Taken {
        PduListNode* node = nullptr;            // owned by the caller, with its record
        std::vector<DimseMessage*> messages;  // owned by the caller
        // For each message, the copies of its command set's fragments that lie in later PDUs, which
        // its command set is read from: a chain owned by the caller as long as the message (null:
        // none).
        std::vector<PdvRecord*> carried;
    };
    // False when the file cannot be read back (the failure says why); nothing is taken then.
    bool Take(Taken& taken);
    const std::string& Failure() const { return failure_; }

private:
    bool Flush();
    bool Fill(size_t need);

    int fd_ = -1;
    bool unusable_ = false;
    std::vector<uint8_t> out_;  // written, not in the file yet
    uint64_t fileEnd_ = 0;      // bytes in the file
    std::vector<uint8_t> in_;   // read from the file, from inAt_ on not parsed yet
    size_t inAt_ = 0;
    uint64_t readAt_ = 0;       // the file offset read next
    int32_t front_ = 0;  // the place of the first PDU not taken yet, when there is one
    size_t count_ = 0;
    uint64_t written_ = 0;  // PDUs written out in all
    std::string failure_;
};
