// Text the JPEG, JPEG-LS and JPEG 2000 frames of encapsulated pixel data carry beside the image:
// COM and APPn segments (a device's comment, EXIF or XMP data with the patient's name ...), JPEG
// 2000 comments, JP2 text boxes and JPEG XL metadata boxes leave every frame of a written file,
// at every level, whether or not a pixel rule matched; kept segments are cut to their fixed
// fields and what follows the end of the image goes; the frames are not decoded. Video frames
// are written as they are, with a warning.
#include <algorithm>
#include <string>
#include <vector>

#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/pixel/EncapsulatedFrames.h"
#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/Jpeg2000Segments.h"
#include "deidentify/pixel/JpegSegments.h"
#include "deidentify/pixel/JpegXlBoxes.h"

namespace {

constexpr int kMaxDepth = 1024;

enum class FrameKind { None, Jpeg, JpegLs, Jpeg2000, JpegXl, Video };

// What the transfer syntax makes the frames: JPEG interchange streams of the JPEG processes
// (1.2.840.10008.1.2.4.50 to .70), JPEG-LS streams (.80, .81), JPEG 2000 codestreams (.90 to
// .93, and the High-Throughput ones, .201 to .203), JPEG XL frames (.110 to .112), or a video
// stream: MPEG-2 (.100, .101), H.264 (.102 to .106) or HEVC (.107, .108), whose SEI messages and
// user data are not followed.
FrameKind KindOfFrames(DcmElemNode* head) {
    for (DcmElemNode* node = head; node != nullptr && node->group <= 0x0002; node = node->next) {
        if (node->group != 0x0002 || node->element != 0x0010 || node->hasChildren != 0) continue;
        const std::string uid = ValueText(*node);
        const std::string prefix = "1.2.840.10008.1.2.4.";
        if (uid.size() <= prefix.size() || uid.compare(0, prefix.size(), prefix) != 0) return FrameKind::None;
        const std::string last = uid.substr(prefix.size());
        if (last.size() > 3 || last.find_first_not_of("0123456789") != std::string::npos || last[0] == '0') {
            return FrameKind::None;
        }
        const int process = std::stoi(last);
        if (process >= 50 && process <= 70) return FrameKind::Jpeg;
        if (process == 80 || process == 81) return FrameKind::JpegLs;
        if ((process >= 90 && process <= 93) || (process >= 201 && process <= 203)) return FrameKind::Jpeg2000;
        if (process >= 110 && process <= 112) return FrameKind::JpegXl;
        if (process >= 100 && process <= 108) return FrameKind::Video;
        return FrameKind::None;
    }
    return FrameKind::None;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace

void CAnonymizer::DropJpegSegments(DcmElemNode*& head) {
    const FrameKind kind = KindOfFrames(head);
    if (kind != FrameKind::None) DropJpegSegmentsAt(head, "", 0, static_cast<int>(kind));
}

void CAnonymizer::DropJpegSegmentsAt(DcmElemNode*& level, const std::string& path, int depth, int frameKind) {
    const FrameKind kindOfFrames = static_cast<FrameKind>(frameKind);
    if (depth > kMaxDepth) return;
    DcmElemNode* pixelData = nullptr;
    for (DcmElemNode* node = level; node != nullptr; node = node->next) {
        if (node->group == 0x7FE0 && node->element == 0x0010) {
            if (node->hasChildren != 0) pixelData = node;
            continue;
        }
        if (node->hasChildren == 0 || node->group == kDcmItemGroup) continue;
        int item = 0;
        for (DcmElemNode* child = node->children; child != nullptr; child = child->next) {
            if (child->group != kDcmItemGroup || child->element != kDcmItemElement) continue;
            ++item;
            if (child->hasChildren == 0) continue;
            DropJpegSegmentsAt(child->children, path + FormatText("%04X%04X[%d]>", node->group, node->element, item),
                               depth + 1, frameKind);
        }
    }
    if (pixelData == nullptr) return;
    const std::string tag = path + "7FE00010";
    if (kindOfFrames == FrameKind::Video) {
        // Whatever text the stream carries stays: the run ends as one that left an identity.
        ++identityWarnings_;
        WriteLog(FormatText("Warning: Element %s: the video frames are not looked at for text (SEI messages, user data); "
                            "they are written as they are.\r\n",
                            tag.c_str()),
                 runLogPath_, 0, 1);
        return;
    }
    ImageInfo info;
    (void)ReadImageInfo(level, info);
    EncapsulatedFrames frames;
    std::string problem = AssignFragments(pixelData, info.frames < 1 ? 1 : info.frames, true, frames);
    size_t dropped = 0;
    std::vector<std::string> kinds;
    std::vector<std::string> cuts;
    bool changed = false;
    for (size_t i = 0; problem.empty() && i < frames.frames.size(); ++i) {
        const std::vector<uint8_t> frame = JoinFrame(frames, i);
        JpegSegmentsDropped result = kindOfFrames == FrameKind::Jpeg2000 ? DropJpeg2000TextSegments(frame)
                                     : kindOfFrames == FrameKind::JpegXl ? DropJpegXlTextBoxes(frame)
                                                                         : DropJpegTextSegments(frame, kindOfFrames == FrameKind::JpegLs);
        if (!result.problem.empty()) {
            problem = FormatText("Frame %zu: %s", i + 1, result.problem.c_str());
            break;
        }
        if (!result.Changed()) continue;
        if (!ReplaceFrame(pixelData, frames, i, result.bytes)) {
            problem = FormatText("Frame %zu: no memory for the frame.", i + 1);
            break;
        }
        changed = true;
        dropped += result.dropped;
        // Each kind of segment named once, in the order first met.
        for (const std::string& marker : result.markers) {
            if (std::find(kinds.begin(), kinds.end(), marker) == kinds.end()) kinds.push_back(marker);
        }
        for (const std::string& cut : result.cut) {
            if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
        }
    }
    if (changed) {
        if (!RebuildOffsetTable(frames)) problem = "The offset table cannot be rebuilt.";
        // The extended offset table and its lengths name the fragments as they were.
        for (DcmElemNode *previous = nullptr, *node = level; node != nullptr;) {
            DcmElemNode* next = node->next;
            if (node->group == 0x7FE0 && (node->element == 0x0001 || node->element == 0x0002)) {
                const std::string line = FormatText("Element %s%04X%04X: is deleted.\r\n", path.c_str(), node->group, node->element);
                DeleteNode(level, previous, node);
                WriteLog(line, runLogPath_, 0, 0);
            } else {
                previous = node;
            }
            node = next;
        }
        if (dropped != 0) {
            WriteLog(FormatText(kindOfFrames == FrameKind::JpegXl ? "Element %s: %zu JPEG XL box(es) (%s) removed from the frames.\r\n"
                                                                  : "Element %s: %zu JPEG segment(s) (%s) removed from the frames.\r\n",
                                tag.c_str(), dropped, Joined(kinds).c_str()),
                     runLogPath_, 0, 0);
        }
        if (!cuts.empty()) {
            WriteLog(FormatText("Element %s: cut from the frames: %s.\r\n", tag.c_str(), Joined(cuts).c_str()), runLogPath_, 0, 0);
        }
    }
    if (!problem.empty()) {
        // Whatever text the frames carry stays: the run ends as one that left an identity.
        ++identityWarnings_;
        WriteLog(FormatText(kindOfFrames == FrameKind::JpegXl
                                ? "Warning: Element %s: the JPEG XL frames cannot be checked for text boxes. - %s\r\n"
                                : "Warning: Element %s: the JPEG frames cannot be checked for COM and APPn segments. - %s\r\n",
                            tag.c_str(), problem.c_str()),
                 runLogPath_, 0, 1);
    }
}
