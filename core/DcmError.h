// Status codes returned by the core's plain functions: 0 success, otherwise one code below.
#pragma once

#include <cstdint>

// Gives the core's functions one shared set of numeric results. The enum is unscoped over int32_t,
// so a code converts silently to the plain int that the file functions return, and callers compare
// it with DcmSuccess. The numbers matter as well as the names: the text table repeats them as
// literals, and the file reader tests for 0 and 4 directly, so renumbering a code means changing
// those places too.
enum DcmError : int32_t {
    DcmSuccess = 0,
    DcmUnexpectedError = 1,
    DcmDataInputError = 2,
    // Also returned without a failed allocation: by the file reader for 0xFFFFFFFF bytes or more,
    // and by the file writer when the bytes written differ from the computed length.
    DcmOutOfMemory = 3,
    // Not a stop: the file reader goes on to the data set after a meta group that gave 4, and
    // WorseStatus ranks it between success and the other codes.
    DcmWarnings = 4,  // readers finished with warnings (no text)

    DcmAssociationTypeError = 1000,
    DcmDimseTypeError = 1001,
    DcmElemListTypeError = 1002,
    DcmElemTypeError = 1003,
    DcmSocketTypeError = 1004,

    DcmUnablePushElemList = 1050,
    DcmCommandSetWriteError = 1051,
    DcmNoDataSet = 1052,
    DcmObjectNotCreated = 1053,

    DcmUidError = 1100,
    DcmTransferSyntaxError = 1101,
    DcmElemListToRawError = 1102,
    DcmRawToElemListError = 1103,
    DcmNoAcceptedPresentation = 1104,
    DcmNoDicomFile = 1105,
    DcmDictionaryNotLoaded = 1106,
    DcmVRNotFound = 1107,
    // there is no 1108
    DcmValueNotMatch = 1109,
    DcmVRNotMatch = 1110,
    DcmElemPushFailed = 1111,
    DcmSQItemPushFailed = 1112,
    DcmNoElemIn = 1113,
    DcmNoSQElem = 1114,
    DcmSopError = 1115,
    DcmNoFreeDiskSpace = 1116,
    // StatusOfErrno falls back to this code for errno values other than ENOSPC and EDQUOT, which
    // give 1116.
    DcmCannotOpenFile = 1117,
    DcmSourceChanged = 1118,  // a file changed between its reading and a later use of its bytes

    DcmNoAffectedSopClassUid = 2000,
    DcmNoAffectedSopInstanceUid = 2001,
    DcmNoMoveDestination = 2002,
    DcmNoRequestedSopClassUid = 2003,
    DcmNoRequestedSopInstanceUid = 2004,
    DcmNoPriority = 2005,
    DcmNoAttributeList = 2006,

    DcmElemNotInList = 2500,

    DcmNoCalledAETitle = 2600,
    DcmNoCallingAETitle = 2601,
    DcmNoAbstractSyntaxAdded = 2602,

    DcmCannotReadAssociateRQ = 2700,
    DcmCannotWriteAssociateAC = 2701,
    DcmCannotWriteAssociateRJ = 2702,
    DcmCannotWriteAbort = 2703,
    DcmCannotWriteDataSet = 2704,

    DcmTransferSyntaxNotSupported = 2800,

    DcmUnexpectedAssociateRQ = 2900,
    DcmUnexpectedAssociateAC = 2901,
    DcmUnexpectedAssociateRJ = 2902,
    DcmUnexpectedReleaseRQ = 2903,
    DcmUnexpectedReleaseRP = 2904,
    DcmUnexpectedAbort = 2905,
    DcmUnrecognizedPdu = 2906,
    DcmNoData = 2907,

    DcmSocketLinkError = 3000,
    DcmPduConnectionCorrupt = 3001,
    DcmNoAssociateACReceived = 3002,

    DcmRejectedPermanentNoReason = 3003,
    DcmRejectedPermanentLocalLimit = 3004,
    DcmRejectedPermanentCongestion = 3005,
    DcmRejectedPermanentCalledAE = 3006,
    DcmRejectedPermanentCallingAE = 3007,
    DcmRejectedPermanentProtocolVersion = 3008,
    DcmRejectedPermanentAppContext = 3009,
    // The reasons run in another order than in the permanent block, so no fixed offset links the
    // two: local limit is 3004 and 3016, called AE 3006 and 3013.
    DcmRejectedTransientNoReason = 3010,
    DcmRejectedTransientAppContext = 3011,
    DcmRejectedTransientCallingAE = 3012,
    DcmRejectedTransientCalledAE = 3013,
    DcmRejectedTransientProtocolVersion = 3014,
    DcmRejectedTransientCongestion = 3015,
    DcmRejectedTransientLocalLimit = 3016,
    DcmReleaseWriteError = 3017,
    DcmAbortWriteError = 3018,

    DcmJpegError = 4000,
};
