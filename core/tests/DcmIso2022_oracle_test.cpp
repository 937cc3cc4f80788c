// Japanese and Korean texts written with code extensions: the bytes equal those an independent
// writer (pydicom's encode_string, value by value and, for person names, component by component)
// gives once its redundant designations of a set already in force are left out, and that reader
// decodes our bytes as the text.
#include "core/DcmTextCoding.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads one case per line from stdin as four tab-separated fields (character set, person-name
// flag, text, our bytes in hex) and prints the writer's bytes in hex, a tab, then "same" or the
// differing decoded text in hex. without_redundant tracks the sets in G0 and G1 and drops an
// escape that names the one already there. A delimiter resets both to their starting sets, but
// only while G0 holds a single-byte set, because under $B or $(D a byte such as 0x5E can be half
// of a character.
const char* const kScript = R"PY(
import sys, warnings
from pydicom.charset import encode_string, decode_bytes, convert_encodings
warnings.simplefilter('ignore')
G0 = (b'(B', b'(J', b'$B', b'$(D')
G1 = (b')I', b'$)C')

def delimiters(pn):
    return b'\\' + (b'^=' if pn else b'')

def split(text, pn):
    # The text's segments and the delimiters between them.
    parts, current = [], ''
    for ch in text:
        if ch == '\\' or ord(ch) < 0x20 or (pn and ch in '^='):
            parts.append(current)
            parts.append(ch)
            current = ''
        else:
            current += ch
    parts.append(current)
    return parts

def without_redundant(data, first, pn):
    g0_start = b'(J' if first in ('ISO 2022 IR 13',) else b'(B'
    g1_start = {'ISO 2022 IR 13': b')I', 'ISO 2022 IR 149': b'$)C'}.get(first)
    g0, g1, out, i = g0_start, g1_start, b'', 0
    while i < len(data):
        b = data[i:i + 1]
        if b == b'\x1b':
            seq = next(s for s in G0 + G1 if data[i + 1:i + 1 + len(s)] == s)
            i += 1 + len(seq)
            if seq in G0:
                if seq != g0:
                    out += b'\x1b' + seq
                g0 = seq
            else:
                if seq != g1:
                    out += b'\x1b' + seq
                g1 = seq
            continue
        if g0 in (b'(B', b'(J') and (b in delimiters(pn) or b[0] < 0x20):
            g0, g1 = g0_start, g1_start
        out += b
        i += 1
    return out

for line in sys.stdin.buffer.read().decode('utf-8').split('\n'):
    if not line:
        continue
    charset, pn, text, ours = line.split('\t')
    terms = charset.split('\\')
    encodings = convert_encodings(terms)
    theirs = b''.join(p.encode('ascii') if len(p) == 1 and (p == '\\' or ord(p) < 0x20 or p in '^=')
                      else encode_string(p, encodings) for p in split(text, pn == '1'))
    theirs = without_redundant(theirs, terms[0].strip(), pn == '1')
    decoded = decode_bytes(bytes.fromhex(ours), encodings, [])
    print(theirs.hex().upper() + '\t' + ('same' if decoded == text else 'decoded ' + decoded.encode().hex()))
)PY";

// Upper case matches the script's hex().upper(), since the two sides are compared as strings.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // The cast matters where char is signed: 0xD4 must index digits 13 and 4, not a negative
        // position.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

TEST(DcmIso2022Oracle, BytesEqualAnIndependentWriters) {
    ASSERT_TRUE(testsupport::RequireTool("/usr/bin/python3"));
    struct Case { const char* set; bool personName; const char* utf8; };
    // No text may hold a tab or newline, which separate the script's fields and cases. With the
    // flag false, ^ and = are ordinary characters, as in the last case.
    const Case cases[] = {
        {"\\ISO 2022 IR 87", true, "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", true, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
        {"\\ISO 2022 IR 149", true, "Hong^Gildong=洪^吉洞=홍^길동"},
        {"\\ISO 2022 IR 87", false, "abc山田def 検査\\所見なし"},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", false, "ｹﾝｻ検査ok"},
        {"\\ISO 2022 IR 87\\ISO 2022 IR 159", false, "山鸙田"},
        {"\\ISO 2022 IR 87\\ISO 2022 IR 13", false, "ｱ山 x"},
        {"\\ISO 2022 IR 149", false, "Hong 洪길동 x\\영상 판독"},
        {"ISO 2022 IR 6\\ISO 2022 IR 149", false, "결과=정상"},
    };
    std::string input;
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        std::string bytes;
        // Stopping at the first failed encoding keeps ours[i] paired with cases[i].
        ASSERT_TRUE(DcmEncodeText(c.utf8, c.set, bytes, c.personName)) << c.utf8;
        ours.push_back(Hex(bytes));
        input += std::string(c.set) + "\t" + (c.personName ? "1" : "0") + "\t" + c.utf8 + "\t" + ours.back() + "\n";
    }
    // The shell takes the first argument after its command as $0, here the script, and the next as
    // $1, the input. Both are quoted and printf uses %s, so backslashes in the character sets
    // arrive unchanged. The exit code is Python's, the last command in the pipe.
    const auto r = testsupport::Run({"/bin/sh", "-c",
                                     "printf '%s' \"$1\" | /usr/bin/python3 -c \"$0\"", kScript, input});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    // Counting by cases rather than by output lines makes a missing line fail.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << i;
        SCOPED_TRACE(cases[i].utf8);
        const size_t tab = line.find('\t');
        EXPECT_EQ(ours[i], line.substr(0, tab));
        // Checked apart from the bytes, so a mismatch above still shows whether our encoding
        // decodes to the right text.
        EXPECT_EQ(line.substr(tab + 1), "same");
    }
}

}  // namespace
