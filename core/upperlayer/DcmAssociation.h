// One DICOM association of the core: a byte buffer whose source and sink are its TCP socket,
// one record of each Upper Layer PDU, the abstract syntaxes it accepts, the presentation
// contexts the peer accepted, an optional run-time VR dictionary and the last error code.
//
// Without a connection it serves as the Part 10 file writer's codec; connected, it is the
// requester of an association (BuildRequest, RequestAssociation, the send and receive calls).
// An association belongs to one thread.
#pragma once

#include <cstdint>

#include "core/DcmElemList.h"
#include "core/DcmList.h"
#include "core/upperlayer/DcmAssociationDataSet.h"
#include "core/upperlayer/DcmAssociationRequester.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/DcmSocket.h"
#include "core/upperlayer/DcmUID.h"
#include "core/upperlayer/PDataTF.h"
#include "core/upperlayer/UpperLayerItems.h"
#include "core/upperlayer/UpperLayerPdus.h"

class DcmAssociation : public DcmBuffer, public DcmAssociationDataSet {
public:
    // Input and output byte order big endian (the Upper Layer's), unconnected, empty lists.
    DcmAssociation();
    // Releases a still-connected association first (the wait for the reply is bounded by one
    // receive time-out in all), then frees the lists and an owned run-time dictionary.
    ~DcmAssociation() override;

    // ---- hooks a kind of association may answer differently ----

    // Asked by the Part 10 writer before it writes: unlimited 1 and free bytes 0; 1.
    [[nodiscard]] virtual int QueryDiskSpace(const char* path, int32_t& unlimited, uint64_t& freeBytes);
    // True only for "1.2.840.10008.1.2"; then marks the transfer syntax accepted.
    [[nodiscard]] virtual bool AcceptTransferSyntax(TransferSyntax& transferSyntax);
    // Acceptance hooks of a negotiation; the core accepts everything.
    [[nodiscard]] virtual bool AcceptApplicationContext(ApplicationContext& context);
    [[nodiscard]] virtual bool AcceptAbstractSyntax(AbstractSyntax& abstractSyntax);
    [[nodiscard]] virtual bool AcceptPresentationContext(PresentationContext& context);
    [[nodiscard]] virtual bool AcceptRoleSelection(SCPSCURoleSelect& role, PresentationContext& context);
    [[nodiscard]] virtual bool AcceptUserInformation(UserInformation& information);
    // Adds "1.2.840.10008.1.2" to the context; 1.
    [[nodiscard]] virtual int AddDefaultTransferSyntax(PresentationContext& context);
    // ImplementationClassUID; 1.
    [[nodiscard]] virtual int GetImplementationClass(ImplementationClass& implementationClass);
    // "KELVO_V01.00"; 1.
    [[nodiscard]] virtual int GetImplementationVersion(ImplementationVersion& implementationVersion);

    // ---- data sets on accepted contexts ----

    // Reads with the encoding of the context's accepted transfer syntax; 1, or 0 when the
    // context has no accepted transfer syntax the table knows or the read failed.
    [[nodiscard]] virtual int ReadDataSetForContext(uint8_t presentationContextId, DcmBuffer* source, DcmElemList* list);
    // Writes on the first transfer syntax of the table with which a context for the abstract
    // syntax was accepted: the context ID used, 0 when none (the list is then untouched) or
    // the write failed.
    virtual uint8_t WriteDataSetForAbstractSyntax(DcmElemList* list, DcmBuffer* target, const DcmUID& abstractSyntax);
    // The same on any accepted context, by the table's order of transfer syntaxes.
    virtual uint8_t WriteDataSetAnyContext(DcmElemList* list, DcmBuffer* target);

    // Removes group 0002 from the data set and pushes a fresh file meta group into meta for
    // the transfer-syntax code (3 to 12, see DcmTransferSyntaxOfCode); 1, or 0 for a code
    // without a transfer syntax or when an element cannot be made.
    [[nodiscard]] virtual int BuildFileMetaInformation(DcmElemList* dataSet, DcmElemList* meta, int32_t transferSyntaxCode);

    // Reads a Part 10 file (preamble and "DICM" at 128) or a raw data set into a new element
    // list, group 0002 in the encoding its first element shows and the rest in the encoding its
    // transfer syntax names; encoding ends as the one read. Null, without any message, when the
    // file cannot be opened, is shorter than 132 bytes or larger than 4 GB, or does not parse.
    DcmElemList* ReadFileToElemList(const char* path, int32_t& encoding);

    // ---- the request's negotiation records ----

    // Adds to the acceptable abstract syntaxes unless that name is there; 1.
    [[nodiscard]] virtual int AddAbstractSyntax(const DcmUID& abstractSyntax);
    // Proposes the new abstract syntax with a copy of the template's context (a fresh odd
    // ID). 1 when proposed or already proposed; 0 when no context proposes the template.
    [[nodiscard]] virtual int AddPresentationContextFor(const DcmUID& templateSyntax, const DcmUID& newSyntax);
    virtual int SetApplicationContext(const DcmUID& name);
    virtual int SetCallingApTitle(const char* title);
    virtual int SetCalledApTitle(const char* title);

    // Ends the association: when connected, sends A-RELEASE-RQ and reads the reply (its
    // content is not judged), waiting at most one receive time-out in all; closes the
    // socket; 1.
    int Release();
    // Whether the last Release read a whole reply PDU (a peer that never answered the request,
    // or reset the connection, did not).
    bool ReleaseAnswered() const { return releaseAnswered_; }

    void SetError(int32_t code) { lastError_ = code; }
    int32_t GetError() const { return lastError_; }

    int ClearAbstractSyntaxes();
    // The ID of the first proposed context for the abstract syntax; 0 when none.
    uint8_t FindProposedContext(const DcmUID& abstractSyntax) const;
    // The ID of the first proposed context for the abstract syntax that lists the transfer
    // syntax and whose ID the peer accepted; 0 when none.
    uint8_t FindAcceptedContext(const DcmUID& abstractSyntax, const DcmUID& transferSyntax) const;
    // The ID of the first accepted context with that transfer syntax; 0 when none.
    uint8_t FindAcceptedContextByTransferSyntax(const DcmUID& transferSyntax) const;
    // The transfer syntax of the first accepted context with that ID; false when none.
    [[nodiscard]] bool GetAcceptedTransferSyntax(uint8_t presentationContextId, DcmUID& transferSyntax) const;

    // Writes the element list as a Part 10 file (meta group in explicit VR little endian, the
    // data set in the code's encoding) under a temporary name beside the target, renamed over
    // it once everything was written. 1 when written, 0 when not (a code outside 3 to 12, pixel
    // data without fragment items under an encapsulated code (6 to 12) or with them under a
    // native one, an encoding failure, too little disk space (error 1), or a failed write). The
    // list is emptied by the writing.
    [[nodiscard]] int WriteElemListFile(const char* path, int32_t transferSyntaxCode, DcmElemList* list);

    // ---- requester ----

    // Fills the A-ASSOCIATE-RQ from the parameter block and writes each proposal's context ID
    // back into it. 0, 2600 without a called AE title, 2601 without a calling AE title, 2602
    // when no context could be proposed.
    [[nodiscard]] int BuildRequest(DcmAssociationParams& params);
    // Connects, sends the request and evaluates the answer; 0 or 3000-3016.
    [[nodiscard]] int RequestAssociation(const char* host, const char* port);
    // A new array (free with delete[] or DcmFreeAcceptedContexts) of the accepted contexts;
    // 2 when *contexts is not null on entry (nothing allocated), else 0.
    [[nodiscard]] int GetAcceptedContexts(DcmAcceptedContext** contexts, uint32_t* count) const;
    // Encode the list and send it as P-DATA-TF on the accepted context of the two codes:
    // 0, 1100 for a code outside the UID table, 1115 when no context for the abstract syntax
    // was accepted with that transfer syntax, 1102
    // when the list cannot be encoded, 2704 when the bytes could not be sent.
    [[nodiscard]] int SendCommandSet(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax);
    [[nodiscard]] int SendDataSet(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax);
    // Reads the peer's next complete command or data set into the list; false leaves a
    // receive status (1000-1007).
    [[nodiscard]] bool ReceiveDataSet(DcmElemList* list);
    // Takes the receive status and clears it.
    int32_t TakeReceiveStatus();
    // 2900-2907 for the receive status 1000-1007 (taken and cleared), else 0.
    int GetReceiveError();

    DcmSocket& Socket() { return socket_; }
    const DcmSocket& Socket() const { return socket_; }

    // The PDU records.
    AAssociateRQ associateRQ;
    AAssociateAC associateAC;
    AAssociateRJ associateRJ;
    AReleaseRQ releaseRQ;
    AReleaseRP releaseRP;
    AAbortRQ abortRQ;
    PDataTF pdata;

    DcmList<AbstractSyntax> acceptableAbstractSyntaxes;
    DcmList<PresentationContextAccept> acceptedContexts;

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override;

private:
    [[nodiscard]] int SendElemList(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax, bool command);
    // Sends A-ABORT and closes the socket.
    void AbortAndClose();

    DcmSocket socket_;
    bool releaseAnswered_ = false;
    DcmContextIdNumbering contextNumbering_;
    int32_t lastError_ = 0;
    int32_t receiveStatus_ = 0;
    bool sendFailed_ = false;
};

// The kind of association programs instantiate: it starts without proposed contexts.
class DcmAssociationImpl : public DcmAssociation {
public:
    DcmAssociationImpl();
    ~DcmAssociationImpl() override = default;
};

// The transfer syntax UID of a file-meta transfer-syntax code (2 to 12), or null.
const char* DcmTransferSyntaxOfCode(int32_t code);
