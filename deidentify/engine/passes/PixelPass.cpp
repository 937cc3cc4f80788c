// The pixel pass of one DICOM file: the pixel data and overlay planes of every level (the top
// level and, unless SkipPixelSQ is set, the items of sequences) masked by the pixel erase rules
// that match the level; compressed frames decoded, masked and encoded again.
#include <cstring>
#include <string>
#include <vector>

#include "core/CIniStore.h"
#include "core/DcmElemTree.h"
#include "core/DcmUidTable.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/EncapsulatedFrames.h"
#include "deidentify/pixel/FragmentCodec.h"
#include "deidentify/pixel/PixelRuleMatch.h"
#include "deidentify/pixel/PixelValueRange.h"

namespace {

// Accepts the even groups 6000 to 601E only; 6001, being odd, is a private group and not an
// overlay.
bool IsOverlayData(const DcmElemNode* node) {
    return node->element == 0x3000 && node->group >= 0x6000 && node->group <= 0x601E && (node->group & 1) == 0;
}

// Tells whether the level has the group at all, and through ownData whether its plane has a value
// of its own. ownData is only ever set to true, so the caller must pass it in as false.
bool HoldsGroup(DcmElemNode* level, uint16_t group, bool* ownData) {
    bool holds = false;
    for (DcmElemNode* node = level; node != nullptr; node = node->next) {
        if (node->group != group) continue;
        holds = true;
        if (node->element == 0x3000 && node->value != nullptr && node->valueLength > 0) *ownData = true;
    }
    return holds;
}

// Whether the areas change bits of the pixel cells: image fills, spare bits of an area without
// groups, or a named overlay that lives in the spare bits.
bool AreasTouchPixels(const std::vector<const CPixelEraseRule*>& rules, DcmElemNode* level) {
    for (const CPixelEraseRule* rule : rules) {
        for (const CPixelEraseArea& area : rule->areas) {
            if (area.kind != AreaOverlays || area.groups.empty()) return true;
            for (const uint16_t group : area.groups) {
                bool ownData = false;
                // A group that is present but has no data in its element 3000 has its plane in
                // spare bits of the pixel cells, so erasing it changes the pixel data. A group the
                // level lacks changes nothing.
                if (HoldsGroup(level, group, &ownData) && !ownData) return true;
            }
        }
    }
    return false;
}

// Takes the root and not the level, because the transfer syntax stands once in the meta group and
// holds for the pixel data of nested items too. Gives 0 when the element is missing or has no
// usable value.
int32_t TransferSyntaxIndex(DcmElemNode* root) {
    DcmElemNode* node = nullptr;
    int32_t index = 0;
    if (DcmFindElemNode(root, nullptr, 0x0002, 0x0010, &node) != 0 || node == nullptr || node->value == nullptr ||
        node->valueLength == kDcmUndefinedLength) {
        return 0;
    }
    (void)DcmUidToIndex(index, reinterpret_cast<const char*>(node->value), node->valueLength);
    return index;
}

}  // namespace

// Without a store the rules stay as ClearPixelRules left them. Setting the quality to -1 marks it
// as not read, so MaskEncapsulated fetches it again at the next JPEG image.
void CAnonymizer::LoadPixelRules() {
    ClearPixelRules();
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) pixelRules_ = ::LoadPixelRules(*store);
    jpegQuality_ = -1;
}

// Masks one level after the levels nested in it, and returns 1 also when there is nothing to mask.
// On 0 the failure text says why, but nested levels and earlier rules may already have changed the
// tree, so it is then partly masked.
int32_t CAnonymizer::AnonymizePixels(DcmElemNode* root, DcmElemNode* level, std::string& failure) {
    std::vector<uint16_t> overlayGroups;
    DcmElemNode* pixelData = nullptr;
    for (DcmElemNode* node = level; node != nullptr; node = node->next) {
        if (node->element == 0 && node->group != kDcmItemGroup) continue;
        const bool isPixelData = node->group == 0x7FE0 && node->element == 0x0010;
        // The children of a sequence are item nodes and the children of an item are its elements,
        // so each nesting takes two calls; the call on the item list finds no pixel data of its
        // own. Pixel data is left out because its children are fragments, not elements.
        if (skipPixelSQ_ == 0 && node->hasChildren != 0 && !isPixelData) {
            if (AnonymizePixels(root, node->children, failure) == 0) return 0;
        }
        if (IsOverlayData(node) && node->hasChildren == 0 && node->value != nullptr && node->valueLength > 0 &&
            node->valueLength != kDcmUndefinedLength) {
            overlayGroups.push_back(node->group);
        }
        if (isPixelData) {
            if (node->hasChildren != 0) {
                pixelData = node;
                WriteLog("Warning: Compressed image, you may lost image qualilty if it is lossy compressed. Size of "
                         "anonymized image may be changed with a big difference.\r\n",
                         runLogPath_, 0, 1);
            } else if (node->value != nullptr && node->valueLength > 0 && node->valueLength != kDcmUndefinedLength) {
                pixelData = node;
            }
            // With sequences skipped, nothing after the pixel data matters: in ascending tag order
            // the overlay groups, all below 7FE0, have been collected by now.
            if (skipPixelSQ_ != 0) break;
        }
    }
    if (pixelData == nullptr && overlayGroups.empty()) return 1;

    std::vector<const CPixelEraseRule*> matched;
    MatchPixelRules(pixelRules_, root, level, matched);
    if (matched.empty()) return 1;
    OverlayInfoCache cache;
    if (pixelData != nullptr && AreasTouchPixels(matched, level)) {
        ImageInfo info;
        (void)ReadImageInfo(level, info);
        // The result of ReadImageInfo is dropped above, so the fields themselves decide whether
        // enough was read. A high bit of 0 counts as missing.
        if (info.columns == 0 || info.rows == 0 || info.bitsAllocated == 0 || info.bitsStored == 0 ||
            info.highBit == 0) {
            failure = "The image attributes are missing.";
            return 0;
        }
        // These two have a usable default, one grayscale sample, and it must be in place before
        // the layout is checked.
        if (info.samplesPerPixel == 0) info.samplesPerPixel = 1;
        if (info.photometric == PhotometricUnknown) info.photometric = PhotometricMonochrome2;
        if (std::string problem = PixelLayoutProblem(info); !problem.empty()) {
            failure = problem;
            return 0;
        }
        int32_t largest = 0;
        int32_t smallest = 0;
        // Computed once, before the first fill, so that every rule works with the range of the
        // untouched cells and not with values an earlier rule wrote. If it cannot be computed,
        // both ends are 0.
        if (ComputePixelValueRange(level, largest, smallest) != 0) largest = smallest = 0;
        if (pixelData->hasChildren == 0) {
            // Native YBR 4:2:2 keeps two lumas and one chroma pair per two pixels; the fills do
            // not know that layout.
            if (info.photometric == PhotometricYbrFull422 || info.photometric == PhotometricYbrPartial422) {
                failure = "Uncompressed 4:2:2 pixel data cannot be masked.";
                return 0;
            }
            // Only a shorter value is refused, since the fills would run past its end. A longer
            // one passes, such as nine bytes of cells padded to the even length of ten.
            if (PixelBufferBytes(info) > pixelData->valueLength) {
                failure = "The pixel data is shorter than its rows, columns and frames.";
                return 0;
            }
            // The rules write one after another into the element's own buffer, so a failure in the
            // second leaves the fills of the first in place.
            for (const CPixelEraseRule* rule : matched) {
                if (ApplyPixelAreas(pixelData->value, pixelData->valueLength, pixelData->vr, info, rule->areas, largest,
                                    smallest, cache, level, 0, &failure) == 0) {
                    return 0;
                }
            }
        } else if (MaskEncapsulated(root, level, pixelData, info, matched, largest, smallest, cache, failure) == 0) {
            return 0;
        }
    }
    // Stands outside the pixel branch so that a level with overlay planes but no pixel data, or
    // whose areas leave the pixels alone, still has its planes erased. None of the image attribute
    // checks above apply to it then.
    for (const CPixelEraseRule* rule : matched) {
        if (!overlayGroups.empty() && EraseOverlayPlanes(overlayGroups, cache, level, rule->areas, &failure) == 0) {
            return 0;
        }
    }
    return 1;
}

// Decodes, fills, encodes and puts back one frame at a time, which keeps a single decoded frame in
// memory. Frames are replaced as the loop goes: if the third fails, the first two are already
// masked and the offset table no longer fits, so the tree is not fit to be written after a 0.
int32_t CAnonymizer::MaskEncapsulated(DcmElemNode* root, DcmElemNode* level, DcmElemNode* pixelData,
                                      const ImageInfo& info, const std::vector<const CPixelEraseRule*>& matched,
                                      int32_t largest, int32_t smallest, OverlayInfoCache& cache,
                                      std::string& failure) {
    const int32_t syntax = TransferSyntaxIndex(root);
    const bool jpeg = IsJpegSyntax(syntax);
    if (!jpeg && syntax != kTsRle) {
        failure = "The transfer syntax of the compressed pixel data cannot be masked.";
        return 0;
    }
    EncapsulatedFrames frames;
    if (std::string problem = AssignFragments(pixelData, info.frames, jpeg, frames); !problem.empty()) {
        failure = problem;
        return 0;
    }
    // Read at the first JPEG image and then kept for later ones until LoadPixelRules resets it;
    // 100 holds when the store has no such entry.
    if (jpeg && jpegQuality_ < 0) {
        jpegQuality_ = 100;
        if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) {
            int32_t quality = -1;
            if (store->ReadInt("General", "JpegQuality", &quality) == 1) jpegQuality_ = quality;
        }
    }
    int32_t precision = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> encoded;
    for (size_t i = 0; i < frames.frames.size(); ++i) {
        const std::vector<uint8_t> bytes = JoinFrame(frames, i);
        const std::string frameText = "Frame " + std::to_string(i + 1) + ": ";
        ImageInfo frameInfo = info;
        // The buffer holds one frame, so its size must be reckoned for one; which frame it is goes
        // to the fills separately as the index i.
        frameInfo.frames = 1;
        // The samples a decoder delivers: JPEG interleaved in 1 or 2 bytes, RLE as stored.
        ImageInfo fillInfo = frameInfo;
        JpegFrame jpegFrame;
        std::string problem;
        if (jpeg) {
            if (DecodeJpegFragment(bytes, frameInfo, buffer, precision, jpegFrame, problem) != 0) {
                failure = frameText + problem;
                return 0;
            }
            fillInfo = frameInfo;
            fillInfo.planarConfiguration = 0;
            // The fills need the layout of the decoded buffer, not that of the file: a precision
            // of 12 gives 16-bit cells, and 12 bits stored put the high bit at 11. The encoder is
            // given frameInfo, which lacks these changes.
            fillInfo.bitsAllocated = precision > 8 ? 16 : 8;
            fillInfo.highBit = static_cast<uint16_t>(fillInfo.bitsStored - 1);
        } else if (DecodeRleFragment(bytes, frameInfo, buffer) != 0) {
            failure = frameText + "The RLE frame does not decode.";
            return 0;
        }
        for (const CPixelEraseRule* rule : matched) {
            if (ApplyPixelAreas(buffer.data(), buffer.size(), pixelData->vr, fillInfo, rule->areas, largest, smallest,
                                cache, level, static_cast<int32_t>(i), &failure) == 0) {
                return 0;
            }
        }
        if (jpeg) {
            // Encoding with the syntax the file already has keeps its transfer syntax element true
            // without a change.
            if (EncodeJpegFragment(frameInfo, syntax, buffer, jpegQuality_, jpegFrame, encoded, problem) != 0) {
                failure = frameText + problem;
                return 0;
            }
        } else if (EncodeRleFragment(frameInfo, buffer, encoded) != 0) {
            failure = frameText + "The RLE frame does not encode.";
            return 0;
        }
        if (!ReplaceFrame(pixelData, frames, i, encoded)) {
            failure = frameText + "No memory for the encoded frame.";
            return 0;
        }
    }
    // Encoded frames seldom keep their old length, which moves the start of those after them. The
    // table is therefore rebuilt once, when the last frame is in place.
    if (!RebuildOffsetTable(frames)) {
        failure = "The offset table cannot be rebuilt.";
        return 0;
    }
    return 1;
}
