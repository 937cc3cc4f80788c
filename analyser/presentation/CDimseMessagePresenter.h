// The presenter of one DIMSE message (a service element) of a captured association: its tree on
// the service-element page, its text report lines, its DVT script block and its MergeDPM block.
// The single elements are presented by CElementPresenter.
//
// Making the presenter sets its context's current command name and current message; the
// element presenters read both (the Command Field text, status meanings).
// The message may hold its command set or have let it go (DimseCommandSetReload): the
// presenter reads it again where it is written or shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analyser/presentation/CPresenter.h"

struct DimseMessage;
class DimseCommandSetReload;

// Kinds of the data-set container row: what the data set holds.
enum DimseDataSetKind : int32_t {
    DataSetKindStructuredReport = 2,
    DataSetKindPlain = 3,
    DataSetKindPixelData = 4,
};

class CDimseMessagePresenter : public CPresenter {
public:
    // The message must outlive the presenter and every tree row made from it.
    CDimseMessagePresenter(PresentationState& presentation, const DimseMessage* message, int32_t sentByRequestor);
    ~CDimseMessagePresenter() override;

    void BuildTree() override;
    // The message's row: its command, time range and syntaxes.
    void BuildRow() override;
    void WriteReport() override;
    void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) override;
    void WriteMergeDpmMessageInfo(CStdioFile& file) override;

    // Sets the context's current command name from the message's Command Field; returns it.
    std::string ComputeCommandName() const;
    // The value of the first (0000,0002) or (0000,0003) of the command set with a value.
    std::string GetSopClassUidText() const;
    // The dictionary name of the transfer syntax, empty when unknown.
    std::string GetTransferSyntaxName() const;
    // The dictionary name of the abstract syntax (SOP class), empty when unknown.
    std::string GetSopClassName() const;
    // The abstract syntax's name (or its UID when the dictionary has no name), then " ; " and
    // the transfer syntax's name (or UID) when there is one.
    std::string GetSyntaxNames() const;
    // The UID texts of the message's syntaxes (empty when they cannot be found).
    std::string GetAbstractSyntaxUid() const;
    std::string GetTransferSyntaxUid() const;

    const DimseMessage* Message() const { return message_; }

private:
    // A command set let go after assembly is read again for the presenter's writers while it
    // lives, and for good once a tree is made of it (its rows point into it); the row alone
    // needs only the command field the message keeps.
    void HoldCommandSet();

    DimseMessage* message_;
    std::unique_ptr<DimseCommandSetReload> command_;
};

// Registers the message presenter with the association writers. Call once at start-up (and
// before any writer runs in a test).
void RegisterDimseMessagePresenter();
