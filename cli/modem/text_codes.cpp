/*
 * Converts between UTF-8, GSM 7-bit septets, UTF-16 big-endian and hexadecimal text. Decoding goes
 * from bytes through Gsm7_Unpack and Gsm7_Decode, or through Ucs2_Decode, with every code point
 * written by Utf8_Append. Encoding first checks the whole text with Utf8_CodePoints, so
 * Gsm7_Encode and Ucs2_Encode refuse invalid UTF-8 outright. Both directions share the two tables:
 * the default alphabet is indexed by septet when decoding and searched linearly when encoding, and
 * the extension table is searched either way.
 */
#include "modem/text_codes.h"

#include <algorithm>
#include <iterator>

namespace {

// Used in place of any value UTF-8 cannot carry: a value above 0x10FFFF, a surrogate, or an odd
// last byte of UTF-16.
constexpr uint32_t REPLACEMENT = 0xFFFD;
// ExtensionCodePoint returns this when a septet has no extension; it lies above every Unicode code
// point, so it cannot be mistaken for a table value.
constexpr uint32_t NONE = 0xFFFFFFFF;

// The default alphabet: the code point of each septet (0x1B, the escape to
// the extension table, is handled before this table is read).
const uint16_t DEFAULT_ALPHABET[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9,
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// One row of the extension table. It is searched by septet when decoding and by code point when
// encoding, and in both directions the first matching row wins.
struct Extension {
    uint8_t septet;
    uint16_t codePoint;
};

// The extension table: the septet after an escape and what it stands for.
const Extension EXTENSION_TABLE[] = {
    {0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C},
    {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC},
};

// A linear search over the few rows; NONE tells Gsm7_Decode to fall back to the default alphabet.
uint32_t ExtensionCodePoint(uint8_t septet) {
    for (const auto& e : EXTENSION_TABLE)
        if (e.septet == septet) return e.codePoint;
    return NONE;
}

// Gives the value of one hexadecimal digit in either case, or -1 so that Hex_Decode can refuse the
// pair.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for the bytes 0x80 to 0xBF, which may only follow a UTF-8 lead byte.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Picks one to four bytes by range, after out-of-range values and surrogates have been replaced by
// U+FFFD. Example: U+00E9 is below 0x800, so it becomes 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
void Utf8_Append(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The lead byte fixes both the sequence length and the smallest value that length may hold. The
// first bad lead byte, missing continuation or truncated sequence refuses the whole text, so a
// caller never gets a partial result.
std::optional<std::vector<uint32_t>> Utf8_CodePoints(const std::string& text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t c = 0;
        uint32_t least = 0;
        if (lead < 0x80) { length = 1; c = lead; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; c = lead & 0x1F; least = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; c = lead & 0x0F; least = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; c = lead & 0x07; least = 0x10000; }
        else return std::nullopt;
        // A sequence cut off by the end of the text is refused rather than read past the string.
        if (i + length > text.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!Continuation(next)) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        points.push_back(c);
        i += length;
    }
    return points;
}

// Every value is masked to seven bits, so a byte above 127 is read as its low seven bits. An
// escape uses up the septet after it as well.
std::string Gsm7_Decode(const std::vector<uint8_t>& septets) {
    std::string out;
    for (size_t i = 0; i < septets.size(); ++i) {
        const uint8_t s = septets[i] & 0x7F;
        if (s != GSM7_ESCAPE) {
            Utf8_Append(out, DEFAULT_ALPHABET[s]);
            continue;
        }
        // An escape at the very end stands for nothing; an escape before a
        // septet the extension table lacks shows that septet's own character,
        // as a phone without the extension would.
        if (i + 1 == septets.size()) break;
        // Two escapes in a row give a space instead of indexing the table at the escape's own
        // place.
        const uint8_t next = septets[++i] & 0x7F;
        const uint32_t c = ExtensionCodePoint(next);
        Utf8_Append(out, c != NONE ? c : (next == GSM7_ESCAPE ? 0x20 : DEFAULT_ALPHABET[next]));
    }
    return out;
}

// Each character is looked for in the default alphabet first and only then in the extension table,
// so a character found in both gets the single septet. A character found in neither refuses the
// whole text. Example: code point 0x7B is not in the default table and becomes 0x1B, 0x28.
std::optional<std::vector<uint8_t>> Gsm7_Encode(const std::string& text) {
    const auto points = Utf8_CodePoints(text);
    if (!points) return std::nullopt;
    std::vector<uint8_t> septets;
    for (uint32_t c : *points) {
        // The table holds 16-bit values, so a code point above 0xFFFF never matches here and goes
        // on to the extension search.
        const auto* found = std::find(std::begin(DEFAULT_ALPHABET), std::end(DEFAULT_ALPHABET), c);
        // 0x1B's place holds a non-breaking space in the table only as a
        // stand-in: it is the escape, never a character of its own.
        if (found != std::end(DEFAULT_ALPHABET) && found - std::begin(DEFAULT_ALPHABET) != GSM7_ESCAPE) {
            septets.push_back(static_cast<uint8_t>(found - std::begin(DEFAULT_ALPHABET)));
            continue;
        }
        const auto* extension = std::find_if(std::begin(EXTENSION_TABLE), std::end(EXTENSION_TABLE),
                                             [c](const Extension& e) { return e.codePoint == c; });
        if (extension == std::end(EXTENSION_TABLE)) return std::nullopt;
        septets.push_back(GSM7_ESCAPE);
        septets.push_back(extension->septet);
    }
    return septets;
}

// Septet i starts at bit skipBits + 7i, least significant bits first. Example: with no skip,
// septet 1 starts at bit 7, so it is bit 7 of byte 0 joined with the low six bits of byte 1
// shifted up by one. A shift of 0 or 1 fits within one byte; a larger shift needs the next byte
// too.
std::vector<uint8_t> Gsm7_Unpack(const std::vector<uint8_t>& bytes, size_t skipBits, size_t count) {
    std::vector<uint8_t> septets;
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = skipBits + i * 7;
        const size_t at = bit / 8;
        const size_t shift = bit % 8;
        // When the bytes run out, the result simply ends short instead of failing, and the caller
        // gets fewer septets than it asked for.
        if (at >= bytes.size()) break;
        unsigned value = bytes[at] >> shift;
        if (shift > 1) {
            // The septet runs on into the next byte, which must be there.
            if (at + 1 >= bytes.size()) break;
            value |= static_cast<unsigned>(bytes[at + 1]) << (8 - shift);
        }
        septets.push_back(static_cast<uint8_t>(value & 0x7F));
    }
    return septets;
}

// Reads big-endian 16-bit units. A high surrogate followed by a low one is combined into one code
// point; any other unit is passed on as it is, and Utf8_Append turns a stray surrogate into
// U+FFFD.
std::string Ucs2_Decode(const uint8_t* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const uint32_t unit = (static_cast<uint32_t>(bytes[i]) << 8) | bytes[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
            const uint32_t low = (static_cast<uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                Utf8_Append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low unit; the loop's own step covers the high one.
                i += 2;
                continue;
            }
        }
        Utf8_Append(out, unit);  // a lone surrogate becomes U+FFFD there
    }
    if (length % 2 != 0) Utf8_Append(out, REPLACEMENT);
    return out;
}

// The text is checked first, so no surrogate code point reaches the encoder. A code point above
// 0xFFFF becomes a surrogate pair, the reverse of what Ucs2_Decode does.
std::optional<std::vector<uint8_t>> Ucs2_Encode(const std::string& text) {
    const auto points = Utf8_CodePoints(text);
    if (!points) return std::nullopt;
    std::vector<uint8_t> out;
    const auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
    };
    for (uint32_t c : *points) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // Example: 0x1F600 - 0x10000 = 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its
            // low ten bits, 0x200, give 0xDE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// An odd length is refused at once, so every step of the loop has both digits. Any character that
// is not hexadecimal refuses the whole text.
std::optional<std::vector<uint8_t>> Hex_Decode(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Writes two upper-case digits for each byte, which Hex_Decode reads back.
std::string Hex_Encode(const std::vector<uint8_t>& bytes) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0x0F];
    }
    return text;
}
