#include "base/MDL_XmlValues.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tinyxml.h>

const char* MDL_iElementText(const TiXmlElement* element)
{
    if (!element) return nullptr;
    const TiXmlNode* child = element->FirstChild();
    if (!child) return nullptr;
    const TiXmlText* text = child->ToText();
    return text ? text->Value() : nullptr;
}

size_t MDL_iElementTextLength(const TiXmlElement* element)
{
    if (!element) return 0;
    const TiXmlNode* child = element->FirstChild();
    const TiXmlText* text = child ? child->ToText() : nullptr;
    return text ? text->ValueTStr().size() : 0;
}

const char* MDL_iElementTextEnd(const TiXmlElement* element, const char* text)
{
    return text ? text + MDL_iElementTextLength(element) : nullptr;
}

static bool MDL_iIsSeparator(char c)
{
    return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n';
}

// The C locale, whatever the process's locale says about decimal points.
static locale_t MDL_iCLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// One token [begin, end) as strtod reads it in the C locale (0 when it is
// no number). Plain decimal tokens, as files write them, take from_chars,
// which gives the same value when it reads the whole token; strtod reads
// the rest: signs it does not take, hexadecimal, infinities and NaNs,
// values out of range, white space the separators leave in.
static double MDL_iTokenToDouble(const char* begin, const char* end)
{
    const char* digits = begin + (*begin == '-');
    if (digits < end && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
        double v = 0.0;
        const auto r = std::from_chars(begin, end, v);
        if (r.ec == std::errc() && r.ptr == end) return v;
    }
    // strtod reads on past the token (it skips leading white space): it
    // gets the token alone.
    char small[64];
    std::string large;
    const size_t n = size_t(end - begin);
    const char* token = small;
    if (n < sizeof small) {
        std::memcpy(small, begin, n);
        small[n] = 0;
    } else {
        large.assign(begin, n);
        token = large.c_str();
    }
    return strtod_l(token, nullptr, MDL_iCLocale());
}

int MDL_iParseNumbers(const char* text, double* target, int n)
{
    if (!text || n <= 0) return 0;
    int read = 0;
    const char* p = text;
    while (read < n) {
        while (*p && MDL_iIsSeparator(*p)) p++;
        if (!*p) break;
        const char* start = p;
        while (*p && !MDL_iIsSeparator(*p)) p++;
        target[read++] = MDL_iTokenToDouble(start, p);
    }
    return read;
}

int MDL_iParseInteger(const char* text, int32_t* target)
{
    if (!text) return 0;
    const char* p = text;
    while (*p && MDL_iIsSeparator(*p)) p++;
    if (!*p) return 0;
    const char* start = p;
    while (*p && !MDL_iIsSeparator(*p)) p++;
    if (start < p && *start == '+') start++;
    int64_t v = 0;
    auto r = std::from_chars(start, p, v);
    if (r.ec == std::errc::result_out_of_range) v = (*start == '-') ? INT32_MIN : INT32_MAX;
    else if (r.ec != std::errc()) v = 0;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *target = static_cast<int32_t>(v);
    return 1;
}

bool MDL_iGetChildNumbers(const TiXmlElement* element, const char* name, double* target, int n)
{
    if (!element) return false;
    const TiXmlElement* child = element->FirstChildElement(name);
    if (!child) return false;
    return MDL_iParseNumbers(MDL_iElementText(child), target, n) == n;
}

bool MDL_iGetChildBool(const TiXmlElement* element, const char* name, uint8_t* target)
{
    if (!element) return false;
    const TiXmlElement* child = element->FirstChildElement(name);
    if (!child) return false;
    int32_t v = 0;
    if (MDL_iParseInteger(MDL_iElementText(child), &v) != 1) return false;
    *target = v != 0;
    return true;
}

// Value of each lowercase hex digit, -1 for every other character.
static const struct MDL_HexTable {
    int8_t value[256];
    MDL_HexTable()
    {
        for (int i = 0; i < 256; i++) value[i] = -1;
        for (int i = 0; i < 10; i++) value['0' + i] = int8_t(i);
        for (int i = 0; i < 6; i++) value['a' + i] = int8_t(10 + i);
    }
} MDL_gHex;

static int MDL_iBestHexSteps();
static int MDL_gHexSteps = MDL_iBestHexSteps();

#if defined(__x86_64__)
// One bit per character of v that is a lowercase hex digit.
__attribute__((target("arch=x86-64-v3"))) static inline unsigned MDL_iHexDigits(__m256i v)
{
    // Signed compares: bytes from 128 up are negative and fail both.
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('a' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), v));
    return unsigned(_mm256_movemask_epi8(_mm256_or_si256(digit, letter)));
}

// The 16 bytes of 32 characters, two a byte; right for each pair of digits.
__attribute__((target("arch=x86-64-v3"))) static inline __m128i MDL_iHexBytes(__m256i v)
{
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
    const __m256i base = _mm256_blendv_epi8(_mm256_set1_epi8('a' - 10), _mm256_set1_epi8('0'), digit);
    // 16 for the first character of a pair, 1 for the second; then words to
    // bytes within each half, and the two halves' bytes together.
    const __m256i words = _mm256_maddubs_epi16(_mm256_sub_epi8(v, base), _mm256_set1_epi16(0x0110));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8));
}

// Lines of 64 digits and one character after each (a line break), as the
// arrays are written: while at least 32 bytes are wanted and a line and the
// character after it lie before limit. Moves p past the lines used and the
// character after each, stepped over as one between pairs (a NUL there ends
// the text: p is left on it, and so is it after the last digit wanted);
// stops before a line that is not all digits. Returns the bytes written.
// Two AVX2 registers a line, or one on AVX-512.
__attribute__((target("arch=x86-64-v3"))) static size_t MDL_iDecodeLines256(const unsigned char*& at,
                                                                           const unsigned char* limit, size_t count,
                                                                           uint8_t* target)
{
    const unsigned char* p = at;  // kept apart from the bytes written
    size_t n = 0;
    while (limit - p >= 65 && count - n >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if ((MDL_iHexDigits(v) & MDL_iHexDigits(next)) != 0xFFFFFFFFu) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + n), MDL_iHexBytes(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + n + 16), MDL_iHexBytes(next));
        n += 32;
        p += 64;
        if (n < count && MDL_gHex.value[*p] < 0) {  // nothing is read past the last digit wanted
            if (!*p) break;
            p++;
        }
    }
    at = p;
    return n;
}

__attribute__((target("avx512bw,avx512vl"))) static size_t MDL_iDecodeLines512(const unsigned char*& at,
                                                                              const unsigned char* limit,
                                                                              size_t count, uint8_t* target)
{
    const __m512i zero = _mm512_set1_epi8('0'), a = _mm512_set1_epi8('a'), ten = _mm512_set1_epi8(10),
                  six = _mm512_set1_epi8(6), weights = _mm512_set1_epi16(0x0110);
    const unsigned char* p = at;  // kept apart from the bytes written
    size_t n = 0;
    while (limit - p >= 65 && count - n >= 32) {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i digits = _mm512_sub_epi8(v, zero), letters = _mm512_sub_epi8(v, a);
        const __mmask64 digit = _mm512_cmplt_epu8_mask(digits, ten), letter = _mm512_cmplt_epu8_mask(letters, six);
        if ((digit | letter) != ~__mmask64(0)) break;
        // 16 for the first digit of a pair and 1 for the second, then the
        // words to bytes.
        const __m512i values = _mm512_mask_blend_epi8(digit, _mm512_add_epi8(letters, ten), digits);
        const __m512i words = _mm512_maddubs_epi16(values, weights);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + n),
                            _mm512_mask_cvtepi16_epi8(_mm256_setzero_si256(), ~__mmask32(0), words));
        n += 32;
        p += 64;
        if (n < count && MDL_gHex.value[*p] < 0) {  // nothing is read past the last digit wanted
            if (!*p) break;
            p++;
        }
    }
    at = p;
    return n;
}

// Whole pairs from p, lines or 32 characters at a time, while at least 16 bytes are
// still wanted; single other characters between pairs are skipped, and the
// decoding stops before a pair that another character splits. Only the
// characters before limit are read, none of which may be the terminator.
// Returns the bytes written; *end gets the position after the characters
// used.
__attribute__((target("arch=x86-64-v3"))) static size_t MDL_iDecodePairsWide(const unsigned char* p,
                                                                              const unsigned char* limit,
                                                                              size_t count, uint8_t* target,
                                                                              const unsigned char** end)
{
    size_t n = 0;
    while (limit - p >= 32 && count - n >= 16) {
        n += (MDL_gHexSteps >= MDL_HEX_AVX512 ? MDL_iDecodeLines512 : MDL_iDecodeLines256)(p, limit, count - n,
                                                                                          target + n);
        if (limit - p < 32 || count - n < 16) break;
        if (MDL_gHex.value[*p] < 0) {  // a line break between pairs, mostly
            if (!*p) break;            // a NUL ends the text, even before the limit
            p++;
            continue;
        }
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // A byte of a pair that another character splits comes out wrong
        // here, but only the bytes before the first such character are kept.
        const unsigned mask = MDL_iHexDigits(v);
        const __m128i low = MDL_iHexBytes(v);
        if (mask == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + n), low);
            n += 16;
            p += 32;
            continue;
        }
        // Up to the first character that is no digit; one that falls
        // between pairs (a line break, a space) is stepped over here, as
        // the pair-by-pair reading would.
        const unsigned digits = unsigned(__builtin_ctz(~mask));
        uint8_t part[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(part), low);
        std::memcpy(target + n, part, digits / 2);
        n += digits / 2;
        p += digits & ~1u;
        if (digits % 2 || !*p) break;  // the lone digit, or a NUL, is left to the caller
        p++;
    }
    *end = p;
    return n;
}

#endif

static int MDL_iBestHexSteps()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) return MDL_HEX_AVX512;
    if (__builtin_cpu_supports("avx2")) return MDL_HEX_AVX2;
#endif
    return MDL_HEX_PLAIN;
}

int MDL_iHexSteps(int widest)
{
    const int was = MDL_gHexSteps;
    const int best = MDL_iBestHexSteps();
    MDL_gHexSteps = widest < MDL_HEX_PLAIN ? MDL_HEX_PLAIN : widest < best ? widest : best;
    return was;
}

const char* MDL_iDecodeHex(const char* text, size_t count, uint8_t* target, size_t* decoded, const char* end)
{
    size_t n = 0;
    if (text) {
        const int8_t* value = MDL_gHex.value;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        // Characters up to here are known to lie before the terminator; the
        // text is measured a page at a time as the decoding gets there, so
        // that nothing past the terminator is ever read.
        const bool given = end && end >= text;
        const unsigned char* known = given ? reinterpret_cast<const unsigned char*>(end) : p;
        bool ended = given;
        int high = -1;
        while (n < count) {
            // Whole pairs straight through, the usual case; a character is
            // looked at only once the one before it was a digit, so nothing
            // past the terminator is read.
            if (high < 0) {
#if defined(__x86_64__)
                if (MDL_gHexSteps >= MDL_HEX_AVX2 && count - n >= 16) {
                    if (!ended && known - p < 64) {
                        const size_t length = strnlen(reinterpret_cast<const char*>(p), 4096);
                        known = p + length;
                        ended = length < 4096;
                    }
                    n += MDL_iDecodePairsWide(p, known, count - n, target + n, &p);
                }
#endif
                while (n < count) {
                    int h = value[p[0]];
                    if (h < 0) break;
                    int l = value[p[1]];
                    if (l < 0) break;
                    target[n++] = static_cast<uint8_t>(h << 4 | l);
                    p += 2;
                }
                if (n == count) break;
            }
            if (!*p) break;
            int d = value[*p++];
            if (d < 0) continue;
            if (high < 0) {
                high = d;
            } else {
                target[n++] = static_cast<uint8_t>(high << 4 | d);
                high = -1;
            }
        }
        text = reinterpret_cast<const char*>(p);
    }
    if (decoded) *decoded = n;
    return text;
}

// Little-endian words of the hex arrays.
static inline uint32_t MDL_iLittle32(const uint8_t* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Values decode a block of bytes at a time into this much stack space; a
// block ends on a value boundary, so a value cut short by the end of the
// text is never stored, and the text is read no further than the values
// asked for.
static const size_t MDL_kHexBlock = 1024;

// Values of `size` bytes each, a block at a time, each turned into a T by
// `value`; stops at the first value the text cuts short.
template <typename T, typename Value>
static const char* MDL_iDecodeValues(const char* text, size_t size, size_t count, T* target, size_t* decoded,
                                     const char* end, Value value)
{
    const size_t perBlock = MDL_kHexBlock / size;
    uint8_t bytes[MDL_kHexBlock];
    size_t n = 0;
    while (n < count) {
        const size_t want = count - n < perBlock ? count - n : perBlock;
        size_t got = 0;
        text = MDL_iDecodeHex(text, want * size, bytes, &got, end);
        const size_t whole = got / size;
        for (size_t k = 0; k < whole; k++) target[n + k] = value(bytes + k * size);
        n += whole;
        if (whole < want) break;
    }
    if (decoded) *decoded = n;
    return text;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Values whose little-endian bytes are their storage as they stand: decoded
// straight into the target, a block at a time. Each block's old bytes are
// kept first, so that the bytes of a value the text cuts short are put back
// and nothing past the values is changed.
static const size_t MDL_kRawBlock = 4096;

template <typename T>
static const char* MDL_iDecodeRaw(const char* text, size_t count, T* target, size_t* decoded, const char* end)
{
    const size_t perBlock = MDL_kRawBlock / sizeof(T);
    uint8_t kept[MDL_kRawBlock];
    size_t n = 0;
    while (n < count) {
        const size_t want = count - n < perBlock ? count - n : perBlock;
        uint8_t* at = reinterpret_cast<uint8_t*>(target + n);
        std::memcpy(kept, at, want * sizeof(T));
        size_t got = 0;
        text = MDL_iDecodeHex(text, want * sizeof(T), at, &got, end);
        const size_t whole = got / sizeof(T);
        n += whole;
        if (whole < want) {
            std::memcpy(at + whole * sizeof(T), kept + whole * sizeof(T), got % sizeof(T));
            break;
        }
    }
    if (decoded) *decoded = n;
    return text;
}
#define MDL_HEX_RAW 1
#endif

const char* MDL_iDecodeDoubles(const char* text, int elementSize, size_t count, double* target,
                               size_t* decoded, const char* end)
{
#if MDL_HEX_RAW
    if (elementSize == 8) return MDL_iDecodeRaw(text, count, target, decoded, end);
#endif
    if (elementSize == 8)
        return MDL_iDecodeValues(text, 8, count, target, decoded, end, [](const uint8_t* b) {
            const uint64_t bits = uint64_t(MDL_iLittle32(b + 4)) << 32 | MDL_iLittle32(b);
            double v;
            std::memcpy(&v, &bits, 8);
            return v;
        });
    if (elementSize == 4)
        return MDL_iDecodeValues(text, 4, count, target, decoded, end, [](const uint8_t* b) {
            const uint32_t bits = MDL_iLittle32(b);
            float v;
            std::memcpy(&v, &bits, 4);
            return double(v);
        });
    if (decoded) *decoded = 0;
    return text;
}

const char* MDL_iDecodeIndices(const char* text, int elementSize, size_t count, uint32_t* target,
                               size_t* decoded, const char* end)
{
#if MDL_HEX_RAW
    if (elementSize == 4) return MDL_iDecodeRaw(text, count, target, decoded, end);
#endif
    if (elementSize == 4)
        return MDL_iDecodeValues(text, 4, count, target, decoded, end,
                                 [](const uint8_t* b) { return MDL_iLittle32(b); });
    if (elementSize == 2)
        return MDL_iDecodeValues(text, 2, count, target, decoded, end, [](const uint8_t* b) {
            const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
            return v == 0xFFFF ? 0xFFFFFFFFu : v;
        });
    if (decoded) *decoded = 0;
    return text;
}

// ---------------------------------------------------------------- nesting

namespace {
// The parser's own reading steps (protected in its base class), so that the
// nesting pre-scan reads every construct exactly as the parser will.
struct MDL_XmlSteps : TiXmlBase {
    using TiXmlBase::GetChar;
    using TiXmlBase::IsAlpha;
    using TiXmlBase::IsWhiteSpace;
    using TiXmlBase::ReadName;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
};

// Bytes that begin a multi-byte character for the parser in UTF-8 mode.
inline bool MDL_iXmlLead(unsigned char c)
{
    return TiXmlBase::utf8ByteTable[c] > 1;
}
}  // namespace

// The first position in [p, end) holding `stop`, '&' or a byte from 0x80
// up; end when there is none. Runs of plain text (the hex arrays) are
// skipped 32 bytes at a time where the processor has AVX2.
#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v3"))) static const char* MDL_iXmlNextStop256(const char* p, const char* end,
                                                                                char stop)
{
    const __m256i s = _mm256_set1_epi8(stop), amp = _mm256_set1_epi8('&');
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, s), _mm256_cmpeq_epi8(v, amp)), v);
        const unsigned mask = unsigned(_mm256_movemask_epi8(hit));
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
    return p;
}
#endif

// The same for a text whose length is not known: the first position from
// p holding `stop`, '&', a byte from 0x80 up or the terminating zero byte.
// Blocks (32 bytes, or 64 with AVX-512) are read at addresses that are
// multiples of their size, which never reach into a page the text does not
// touch; the bytes of the first and last block outside the text are read
// and ignored (and not checked by the address sanitizer).
#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v3"), no_sanitize_address)) static const char* MDL_iXmlNextStopZ256(const char* p,
                                                                                                     char stop)
{
    const __m256i s = _mm256_set1_epi8(stop), amp = _mm256_set1_epi8('&'), zero = _mm256_setzero_si256();
    const unsigned skip = unsigned(reinterpret_cast<uintptr_t>(p) & 31);
    const char* block = p - skip;
    for (unsigned mask_off = skip;; block += 32, mask_off = 0) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, s), _mm256_cmpeq_epi8(v, amp)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(v, zero), v));
        const unsigned mask = unsigned(_mm256_movemask_epi8(hit)) >> mask_off << mask_off;
        if (mask) return block + __builtin_ctz(mask);
    }
}

// The bits of an aligned 64-byte block that MDL_iXmlNextStopZ stops on.
__attribute__((target("avx512bw,avx512vl"), no_sanitize_address)) static inline uint64_t MDL_iXmlStopBits512(
    const char* block, __m512i s, __m512i amp)
{
    const __m512i v = _mm512_load_si512(block);
    return _mm512_cmpeq_epi8_mask(v, s) | _mm512_cmpeq_epi8_mask(v, amp) | _mm512_testn_epi8_mask(v, v) |
           _mm512_movepi8_mask(v);
}

__attribute__((target("avx512bw,avx512vl"), no_sanitize_address)) static const char* MDL_iXmlNextStopZ512(const char* p,
                                                                                                         char stop)
{
    const __m512i s = _mm512_set1_epi8(stop), amp = _mm512_set1_epi8('&');
    const unsigned skip = unsigned(reinterpret_cast<uintptr_t>(p) & 63);
    const char* block = p - skip;
    uint64_t mask = MDL_iXmlStopBits512(block, s, amp) >> skip << skip;
    while (!mask) {
        block += 64;
        mask = MDL_iXmlStopBits512(block, s, amp);
    }
    return block + __builtin_ctzll(mask);
}
#endif

static const char* MDL_iXmlNextStopZ(const char* p, char stop)
{
#if defined(__x86_64__)
    if (MDL_gHexSteps >= MDL_HEX_AVX512) return MDL_iXmlNextStopZ512(p, stop);
    if (MDL_gHexSteps >= MDL_HEX_AVX2) return MDL_iXmlNextStopZ256(p, stop);
#endif
    for (;; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == (unsigned char)stop || c == '&' || c >= 0x80 || c == 0) return p;
    }
}

static const char* MDL_iXmlNextStop(const char* p, const char* end, char stop)
{
#if defined(__x86_64__)
    if (MDL_gHexSteps >= MDL_HEX_AVX2) p = MDL_iXmlNextStop256(p, end, stop);
#endif
    for (; p < end; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == (unsigned char)stop || c == '&' || c >= 0x80) return p;
    }
    return end;
}

// False when [p, end) holds a byte from 0x80 up or a character reference
// by number: what the parser's two modes read differently.
static bool MDL_iXmlPlainRun(const char* p, const char* end)
{
    for (; p < end; p++)
        if ((unsigned char)*p >= 0x80 || (*p == '&' && p[1] == '#')) return false;
    return true;
}

// The same from p to the end of the text.
static bool MDL_iXmlPlainRest(const char* p)
{
    for (; *p; p++)
        if ((unsigned char)*p >= 0x80 || (*p == '&' && p[1] == '#')) return false;
    return true;
}

// Reads text from p as the parser does up to endTag (element text: "<",
// kept in front of; a quoted value: its quote; a comment: "-->"), one
// character at a time where it matters: a character reference or, in UTF-8
// mode, a multi-byte character can swallow markup. `trim` is the parser's
// element-text mode, which steps over white space byte by byte. Returns the
// position of endTag, or null where the parser stops (the text ends, or a
// reference it refuses). Clears *plain on a byte from 0x80 up or a
// reference by number. With no end (a text of unknown length, read in byte
// mode) it also returns null there, as the rest is then read otherwise.
static const char* MDL_iXmlSkipText(const char* p, const char* end, const char* endTag, bool trim,
                                    TiXmlEncoding encoding, bool* plain)
{
    for (;;) {
        p = end ? MDL_iXmlNextStop(p, end, endTag[0]) : MDL_iXmlNextStopZ(p, endTag[0]);
        if (end ? p >= end : !*p) return nullptr;
        const unsigned char c = (unsigned char)*p;
        if (c == (unsigned char)endTag[0] && MDL_XmlSteps::StringEqual(p, endTag, false, encoding)) return p;
        if (c >= 0x80 || (c == '&' && p[1] == '#')) {
            *plain = false;
            if (!end) return nullptr;
        }
        if (c != '&' && (encoding != TIXML_ENCODING_UTF8 || !MDL_iXmlLead(c) ||
                         (trim && MDL_XmlSteps::IsWhiteSpace(char(c))))) {
            p++;  // one byte, one character
        } else {
            char value[4];
            int length = 0;
            p = MDL_XmlSteps::GetChar(p, value, &length, encoding);
            // A character cut by the end of the text steps into the zero
            // bytes behind it.
            if (!p || (end && p >= end)) return nullptr;
        }
    }
}

// The pass itself, over a text ending at `end` made safe to read, in the
// parser's default reading: 1 when no element is nested deeper than limit,
// 0 when one is. *plain (optional) is set when everything the parser reads
// of the text is plain (MDL_iXmlPlainRun): then its byte mode reads it the
// same way.
//
// With no end, the text (of a length not measured) is read in byte mode,
// which never steps past its terminator, and the pass gives up (-1) as soon
// as anything is not plain: its answer is then the default reading's, which
// reads plain text the same way. Nearly every file is plain, and is then read
// once.
static int MDL_iXmlDepthScan(const char* text, const char* const end, int limit, bool* plainText)
{
    bool plain = true;
    if (!plainText) plainText = &plain;
    *plainText = true;
    if (!text) return 1;
    typedef MDL_XmlSteps S;
    // A byte-order mark makes the document UTF-8 from the start; otherwise
    // the first top-level declaration decides, for the top-level nodes after
    // it.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    TiXmlEncoding encoding =
        u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_UNKNOWN;
    // How the parser's steps are taken here.
    TiXmlEncoding reading = end ? encoding : TIXML_ENCODING_LEGACY;
    const bool condense = TiXmlBase::IsWhiteSpaceCondensed();
    int depth = 0;
    TIXML_STRING name;
    // Bytes before `checked` were looked at for *plainText; markup read
    // through the parser's steps is looked at before each text and at the
    // end.
    const char* checked = text;
    const char* p = S::SkipWhiteSpace(text, reading);
    // Each turn reads one node at p, at the top level (depth 0) or inside
    // an open element; null p: the parser stops there, and nothing after it
    // is read.
    while (p && *p) {
        const char* withSpace = p;
        p = S::SkipWhiteSpace(p, reading);
        if (!p || !*p) break;
        if (*p != '<') {
            if (depth == 0) break;  // text outside any element ends the document
            if (*plainText) *plainText = MDL_iXmlPlainRun(checked, p);
            if (!end && !*plainText) return -1;
            checked = p;
            p = MDL_iXmlSkipText(condense ? p : withSpace, end, "<", true, reading, plainText);
            if (!end && !*plainText) return -1;
            if (p) checked = p;
            continue;
        }
        if (depth > 0 && S::StringEqual(p, "</", false, reading)) {
            // The end tag of the innermost element: the parser wants its
            // exact name, and stops at any other.
            p = std::strchr(p + 2, '>');
            if (p) p++;
            depth--;
            continue;
        }
        if (S::StringEqual(p, "<?xml", true, reading)) {
            TiXmlDeclaration declaration;
            p = declaration.Parse(p, nullptr, reading);
            if (p && depth == 0 && encoding == TIXML_ENCODING_UNKNOWN) {
                const char* e = declaration.Encoding();
                encoding = !*e || S::StringEqual(e, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                                   S::StringEqual(e, "UTF8", true, TIXML_ENCODING_UNKNOWN)
                               ? TIXML_ENCODING_UTF8
                               : TIXML_ENCODING_LEGACY;
                if (end) reading = encoding;
            }
        } else if (S::StringEqual(p, "<!--", false, reading)) {
            TiXmlComment comment;
            p = comment.Parse(p, nullptr, reading);
        } else if (S::StringEqual(p, "<![CDATA[", false, reading)) {
            TiXmlText cdata("");
            cdata.SetCDATA(true);
            p = cdata.Parse(p, nullptr, reading);
        } else if (!S::StringEqual(p, "<!", false, reading) &&
                   (S::IsAlpha((unsigned char)p[1], reading) || p[1] == '_')) {
            // A start tag: its name, then attributes up to "/>" or ">".
            if (++depth > limit) {
                // Read in byte mode, the answer holds when the whole text
                // is plain.
                if (!end && !MDL_iXmlPlainRest(checked)) return -1;
                return 0;
            }
            p = S::ReadName(S::SkipWhiteSpace(p + 1, reading), &name, reading);
            while (p && *p) {
                p = S::SkipWhiteSpace(p, reading);
                if (!p || !*p) break;
                if (*p == '/') {
                    p = p[1] == '>' ? p + 2 : nullptr;
                    depth--;
                    break;
                }
                if (*p == '>') {
                    p++;
                    break;
                }
                TiXmlAttribute attribute;
                p = attribute.Parse(p, nullptr, reading);
            }
        } else {
            // Anything else that begins with '<' runs to the first '>'.
            TiXmlUnknown unknown;
            p = unknown.Parse(p, nullptr, reading);
        }
    }
    // Where the parser stops inside a node, how far it read is not known
    // here: the rest of the text counts.
    if (*plainText) {
        if (end) *plainText = MDL_iXmlPlainRun(checked, p && p < end ? p : end);
        else *plainText = p && !*p ? MDL_iXmlPlainRun(checked, p) : MDL_iXmlPlainRest(checked);
    }
    return end || *plainText ? 1 : -1;
}

// In UTF-8 mode the parser steps over a multi-byte character by its lead
// byte without looking for the terminator first: a lead byte in the last
// three bytes steps up to three bytes past it. Such a text is read from a
// copy with zero bytes behind it (enough to stop on); all others, nearly
// every file, in place. Returns the text to read.
static const char* MDL_iXmlSafeText(const char* text, size_t length, std::string& copy)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = length >= 3 ? length - 3 : 0; i < length; i++) {
        if (size_t(TiXmlBase::utf8ByteTable[u[i]]) > length - i) {
            copy.reserve(length + 4);
            copy.assign(text, length);
            copy.append(4, '\0');
            return copy.c_str();
        }
    }
    return text;
}

bool MDL_iXmlDepthWithin(const char* text, int limit)
{
    if (!text) return true;
    const int bytes = MDL_iXmlDepthScan(text, nullptr, limit, nullptr);
    if (bytes >= 0) return bytes > 0;
    const size_t length = std::strlen(text);
    std::string copy;
    text = MDL_iXmlSafeText(text, length, copy);
    return MDL_iXmlDepthScan(text, text + length, limit, nullptr) > 0;
}

bool MDL_iParseXml(TiXmlDocument& doc, const char* text)
{
    if (!text) return false;
    // A plain text is read once, in place, and parsed in byte mode (see
    // below); any other is measured, made safe to read, and read again.
    const int bytes = MDL_iXmlDepthScan(text, nullptr, MDL_XML_DEPTH_LIMIT, nullptr);
    if (bytes == 0) return false;
    if (bytes > 0) {
        doc.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
        return !doc.Error();
    }
    const size_t length = std::strlen(text);
    std::string copy;
    text = MDL_iXmlSafeText(text, length, copy);
    bool plain = false;
    if (MDL_iXmlDepthScan(text, text + length, MDL_XML_DEPTH_LIMIT, &plain) <= 0) return false;
    // The default reading, and for plain text the byte mode, which reads it
    // the same way (the two differ only in bytes from 0x80 up and references
    // by number) and is much the faster on long texts: it keeps track of
    // line and column without looking up the length of every character.
    doc.Parse(text, nullptr, plain ? TIXML_ENCODING_LEGACY : TIXML_DEFAULT_ENCODING);
    return !doc.Error();
}
