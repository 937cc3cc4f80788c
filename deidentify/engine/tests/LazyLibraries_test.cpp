// Which feature loads which library: the JPEG builds, libxml2, libxslt and ICU's i18n library are
// loaded by the first frame, XML document, stylesheet or letter that needs them, never at start. Each row runs in a
// process of its own (nothing loaded by an earlier row): before the feature its library is not in
// the process, the feature gives the bytes it gave when the libraries were linked with the
// program, and afterwards its libraries are there and no other of the lazy ones is.
#include <gtest/gtest.h>

#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "deidentify/engine/identity/RecordedIdentity.h"
#include "deidentify/pixel/FragmentCodec.h"
#include "deidentify/pixel/JpegCodec.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStylesheet.h"

namespace {

using Bytes = std::vector<uint8_t>;

ImageInfo Grey(uint16_t bits, uint16_t rows, uint16_t columns) {
    ImageInfo info;
    info.photometric = PhotometricMonochrome2;
    info.samplesPerPixel = 1;
    info.rows = rows;
    info.columns = columns;
    info.bitsAllocated = bits > 8 ? 16 : 8;
    info.bitsStored = bits;
    info.highBit = static_cast<uint16_t>(bits - 1);
    return info;
}

// A smooth ramp with a little texture, little endian words above 8 bits.
Bytes Ramp(uint16_t bits, uint16_t rows, uint16_t columns) {
    Bytes bytes;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            const uint32_t value = ((x * 7 + y * 5 + ((x * y) % 3)) << (bits - 8)) & ((1u << bits) - 1);
            bytes.push_back(static_cast<uint8_t>(value));
            if (bits > 8) bytes.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    return bytes;
}

// A frame coded by one build and decoded again: the stream's bytes, then the decoded pixels.
std::string JpegRoundTrip(uint16_t bits, int32_t syntax) {
    const ImageInfo info = Grey(bits, 24, 32);
    const Bytes pixels = Ramp(bits, 24, 32);
    JpegFrame frame;
    frame.precision = bits;
    frame.colorSpace = JpegColorGrayscale;
    Bytes stream;
    std::string problem;
    if (EncodeJpegFragment(info, syntax, pixels, 90, frame, stream, problem) != 0) return "encode: " + problem;
    ImageInfo decodedInfo = info;
    int32_t precision = 0;
    JpegFrame decoded;
    Bytes back;
    if (DecodeJpegFragment(stream, decodedInfo, back, precision, decoded, problem) != 0) return "decode: " + problem;
    back.resize(pixels.size());
    return std::string(stream.begin(), stream.end()) + std::string(back.begin(), back.end());
}

std::string Transformed() {
    xml::Document xsl;
    const bool sheet = xsl.LoadText(
        R"x(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)x"
        R"x(<xsl:output method="text"/><xsl:template match="/r">)x"
        R"x(<xsl:for-each select="p"><xsl:sort select="@n"/><xsl:value-of select="concat(@n, '=', ., ';')"/></xsl:for-each>)x"
        R"x(</xsl:template></xsl:stylesheet>)x");
    xml::Document source;
    const bool text = source.LoadText(R"x(<r><p n="b">Zweite</p><p n="a">Erste &amp; eine</p></r>)x");
    if (!sheet || !text) return "not loaded";
    return xml::Stylesheet(xsl).TransformToText(source);
}

// The matching keys of names whose letters ICU's confusable skeletons read (Cyrillic, Greek).
std::string MatchingKeys() {
    return NormaliseIdentityText("Иван Петров") + "|" + NormaliseIdentityText("Αλέξης Παπαδόπουλος") + "|" +
           NormaliseIdentityText("Ѕеrgеу Ореl");
}

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

const char* const kLazyLibraries[] = {"libgdcmjpeg8.", "libgdcmjpeg12.", "libgdcmjpeg16.",
                                      "libxml2.",      "libxslt.",       "libicui18n."};

// The lazy libraries loaded in this process now, by the start of their file names.
std::vector<std::string> LoadedLazyLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string file = path.substr(path.rfind('/') + 1);
            for (const char* stem : kLazyLibraries)
                if (file.rfind(stem, 0) == 0) static_cast<std::vector<std::string>*>(data)->push_back(stem);
            return 0;
        },
        &names);
    std::sort(names.begin(), names.end());
    return names;
}

struct Row {
    const char* feature;
    std::vector<std::string> libraries;  // the ones it loads (their file names' starts), sorted
    std::function<std::string()> run;
    uint64_t digest;  // of its output's bytes
};

// In the child: exits 0 when the row holds, else says why on stderr and exits 1.
[[noreturn]] void CheckRow(const Row& row) {
    const auto say = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", row.feature, why.c_str());
        std::_Exit(1);
    };
    if (!LoadedLazyLibraries().empty()) say("loaded before the feature ran: " + LoadedLazyLibraries().front());
    const std::string out = row.run();
    char digest[32];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Fnv1a(out)));
    if (Fnv1a(out) != row.digest) say(std::string("other bytes, digest ") + digest + ": " + out.substr(0, 60));
    const std::vector<std::string> loaded = LoadedLazyLibraries();
    if (loaded != row.libraries) {
        std::string list;
        for (const std::string& name : loaded) list += name + " ";
        say("loaded afterwards: [" + list + "]");
    }
    std::_Exit(0);
}

TEST(LazyLibraries, EachFeatureLoadsItsLibraryWhenFirstUsedAndGivesTheSameBytes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Row rows[] = {
        {"JPEG baseline, 8 bits", {"libgdcmjpeg8."}, [] { return JpegRoundTrip(8, kTsJpegBaseline); }, 0x3eea23e4ae511cffull},
        {"JPEG extended, 12 bits", {"libgdcmjpeg12."}, [] { return JpegRoundTrip(12, kTsJpegExtended); }, 0xf4ea59b825ceda4bull},
        {"JPEG lossless, 16 bits", {"libgdcmjpeg16."}, [] { return JpegRoundTrip(16, kTsJpegLossless); }, 0x1af6048273bdab88ull},
        {"XSLT transform", {"libxml2.", "libxslt."}, Transformed, 0x7ddfe6d7941025e8ull},
        {"matching key of Cyrillic and Greek names", {"libicui18n."}, MatchingKeys, 0x59c7ebc2a17c7334ull},
        {"matching key of Latin names and plain XML", {"libxml2."},
         [] {
             xml::Document doc;
             return NormaliseIdentityText("Müller^Hans") + (doc.LoadText("<a>b</a>") ? "|xml" : "|no xml");
         },
         0x17a3070874ed2d4full},
        // Latin names alone: none of them.
        {"matching key of Latin names", {}, [] { return NormaliseIdentityText("Müller^Hans") + "|xml"; },
         0x17a3070874ed2d4full},
    };
    for (const Row& row : rows) {
        EXPECT_EXIT(CheckRow(row), ::testing::ExitedWithCode(0), "") << row.feature;
    }
}

}  // namespace
