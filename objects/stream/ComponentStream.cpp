/*
 * Writes one object's published properties in the component stream byte format and reads them back
 * from a block of bytes. The TStreamValue factories pick a value's tag. TComponentWriter appends
 * the signature, class name, name, name/value pairs and two zero end bytes to a vector the caller
 * owns. TComponentReader walks the same sequence: ReadHeader, then ReadProperty until it returns
 * false, then ReadEnd. It checks each length against the bytes left and throws EStreamError on
 * short or malformed input. Extended floats travel as 10-byte 80-bit values, and wide strings are
 * turned into UTF-8 as they are read.
 */
#include "ComponentStream.h"
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace cstream {

namespace {

// Written first by WriteHeader and compared by ReadHeader; a mismatch raises SInvalidImage.
constexpr std::uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Picks the 1 to 4 byte form by code point range, e.g. U+00E9 gives 0xC3 0xA9 (0xC0|3, 0x80|0x29).
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16 code units (little-endian) to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::uint8_t* p, std::size_t units)
{
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t lo = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Skips the low unit already consumed.
                ++i;
                continue;
            }
        }
        // Reached by a lone low surrogate, or a high one that is last or is not followed by a low
        // one.
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- values

TStreamValue TStreamValue::Integer(std::int64_t v)
{
    TStreamValue r;
    r.Int = v;
    // Picks the narrowest tag, e.g. 200 becomes vaInt16 and 40000 becomes vaInt32; the next line
    // overrides this with vaInt64 outside the 32-bit range.
    r.Type = v >= -128 && v <= 127 ? vaInt8 : v >= -32768 && v <= 32767 ? vaInt16 : vaInt32;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        r.Type = vaInt64;
    return r;
}

TStreamValue TStreamValue::Extended(double v)
{
    TStreamValue r;
    r.Type = vaExtended;
    r.Float = v;
    return r;
}

TStreamValue TStreamValue::Boolean(bool v)
{
    TStreamValue r;
    r.Type = v ? vaTrue : vaFalse;
    // Int mirrors the flag, as the reader sets it for vaFalse and vaTrue.
    r.Int = v;
    return r;
}

TStreamValue TStreamValue::Ident(std::string v)
{
    TStreamValue r;
    r.Type = vaIdent;
    r.Text = std::move(v);
    return r;
}

TStreamValue TStreamValue::String8(std::string v)
{
    TStreamValue r;
    // A vaString length must fit in one byte, so longer text takes the 32-bit-length form.
    r.Type = v.size() > 255 ? vaLString : vaString;
    r.Text = std::move(v);
    return r;
}

TStreamValue TStreamValue::StringUtf8(std::string v)
{
    TStreamValue r;
    r.Type = vaUTF8String;
    r.Text = std::move(v);
    return r;
}

TStreamValue TStreamValue::Set(std::vector<std::string> members)
{
    TStreamValue r;
    r.Type = vaSet;
    r.Members = std::move(members);
    return r;
}

// ---------------------------------------------------------------- extended

void DoubleToExtended(double value, std::uint8_t out[10])
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const std::uint16_t sign = std::uint16_t(bits >> 63);
    const int exp = int((bits >> 52) & 0x7FF);
    const std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint16_t e;
    std::uint64_t m;
    // Zero keeps only its sign.
    if (exp == 0 && frac == 0) {
        e = 0;
        m = 0;
    } else if (exp == 0x7FF) {
        e = 0x7FFF;
        m = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (exp == 0) {
        // A subnormal double is a normal extended: shift the leading bit up to bit 63.
        const int shift = std::countl_zero(frac);
        m = frac << shift;
        // A subnormal is frac * 2^-1074 = m * 2^(-1074 - shift), so e = 16383 + 63 - 1074 - shift;
        // for frac = 1 the shift is 63 and e = 15309.
        e = std::uint16_t(16383 - 1011 - shift);
    } else {
        // Rebias from 1023 to 16383 and move the 52-bit fraction under the explicit integer bit;
        // 1.0 gives e = 16383 and m = 2^63.
        e = std::uint16_t(exp - 1023 + 16383);
        m = (std::uint64_t(1) << 63) | (frac << 11);
    }
    // Little-endian: eight mantissa bytes, then the sign and exponent word.
    for (int i = 0; i < 8; ++i)
        out[i] = std::uint8_t(m >> (8 * i));
    const std::uint16_t se = std::uint16_t((sign << 15) | e);
    out[8] = std::uint8_t(se);
    out[9] = std::uint8_t(se >> 8);
}

double ExtendedToDouble(const std::uint8_t in[10])
{
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i)
        m |= std::uint64_t(in[i]) << (8 * i);
    const std::uint16_t se = std::uint16_t(in[8] | (in[9] << 8));
    const bool negative = (se & 0x8000) != 0;
    const int e = se & 0x7FFF;
    double r;
    if (e == 0x7FFF) {
        // Shifting out the integer bit leaves only the fraction: zero means infinity, anything
        // else NaN.
        r = (m << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    } else if (m == 0) {
        r = 0.0;
    } else {
        // The integer conversion rounds m to 53 bits; the scaling is exact in the normal range.
        const int unbiased = (e == 0 ? 1 : e) - 16383 - 63;
        r = std::ldexp(double(m), std::max(unbiased, -20000));
    }
    return negative ? -r : r;
}

// ---------------------------------------------------------------- writer

void TComponentWriter::WriteBytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    fOut.insert(fOut.end(), b, b + n);
}

void TComponentWriter::WriteU32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        WriteByte(std::uint8_t(v >> (8 * i)));
}

void TComponentWriter::WriteShort(const std::string& s)
{
    // Only the first 40 bytes of the name go into the message.
    if (s.size() > 255)
        throw std::length_error("A name longer than 255 bytes cannot be streamed: " + s.substr(0, 40));
    WriteByte(std::uint8_t(s.size()));
    WriteBytes(s.data(), s.size());
}

void TComponentWriter::WriteHeader(const std::string& className, const std::string& name)
{
    WriteBytes(kSignature, 4);
    WriteShort(className);
    WriteShort(name);
}

void TComponentWriter::WriteProperty(const std::string& name, const TStreamValue& value)
{
    // The reader treats an empty name as the end of the property list, so properties need
    // non-empty names.
    WriteShort(name);
    WriteValue(value);
}

void TComponentWriter::WriteEnd()
{
    // The first zero is the empty name that ends the property list and the second ends the
    // children list; ReadProperty and ReadEnd consume them in that order.
    WriteByte(0);
    WriteByte(0);
}

void TComponentWriter::WriteValue(const TStreamValue& value)
{
    switch (value.Type) {
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: {
        // The tag is chosen again from Int, so the stored Type need not match; a vaInt8 value
        // holding 1000 is written as vaInt16.
        const TStreamValue v = TStreamValue::Integer(value.Int);
        WriteByte(v.Type);
        const int n = v.Type == vaInt8 ? 1 : v.Type == vaInt16 ? 2 : v.Type == vaInt32 ? 4 : 8;
        for (int i = 0; i < n; ++i)
            WriteByte(std::uint8_t(std::uint64_t(value.Int) >> (8 * i)));
        break;
    }
    case vaExtended: {
        std::uint8_t x[10];
        DoubleToExtended(value.Float, x);
        WriteByte(vaExtended);
        WriteBytes(x, 10);
        break;
    }
    case vaString:
    case vaLString:
        // The length of the text, not the stored tag, chooses between the two forms.
        if (value.Text.size() <= 255) {
            WriteByte(vaString);
            WriteShort(value.Text);
        } else {
            WriteByte(vaLString);
            WriteU32(std::uint32_t(value.Text.size()));
            WriteBytes(value.Text.data(), value.Text.size());
        }
        break;
    case vaUTF8String:
        WriteByte(vaUTF8String);
        WriteU32(std::uint32_t(value.Text.size()));
        WriteBytes(value.Text.data(), value.Text.size());
        break;
    case vaIdent:
        WriteByte(vaIdent);
        WriteShort(value.Text);
        break;
    case vaFalse:
    case vaTrue:
        // The tag alone carries a boolean, so Int is not written.
        WriteByte(value.Type);
        break;
    case vaSet:
        WriteByte(vaSet);
        for (const std::string& m : value.Members)
            WriteShort(m);
        // A zero length byte ends the member list, the same mark the reader stops on.
        WriteByte(0);
        break;
    default:
        // Values read as vaDouble, vaSingle, vaDate, vaCurrency, vaBinary, vaNull or vaNil land
        // here and cannot be written back as they are.
        throw std::invalid_argument("This value type is not written: " + std::to_string(int(value.Type)));
    }
}

// ---------------------------------------------------------------- reader

std::uint8_t TComponentReader::ReadByte()
{
    if (fPos >= fSize)
        throw EStreamError(SReadError);
    return fData[fPos++];
}

void TComponentReader::Read(void* p, std::size_t n)
{
    // Comparing with what remains, rather than computing fPos + n, cannot overflow, since fPos
    // never passes fSize.
    if (n > fSize - fPos)
        throw EStreamError(SReadError);
    std::memcpy(p, fData + fPos, n);
    fPos += n;
}

std::uint32_t TComponentReader::ReadU32()
{
    std::uint8_t b[4];
    Read(b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::string TComponentReader::ReadCounted(std::size_t n)
{
    // Checked before the string is built, so a huge length read by ReadU32 fails without
    // allocating.
    if (n > fSize - fPos)
        throw EStreamError(SReadError);
    std::string s(reinterpret_cast<const char*>(fData + fPos), n);
    fPos += n;
    return s;
}

std::string TComponentReader::ReadShort()
{
    return ReadCounted(ReadByte());
}

std::string TComponentReader::ReadHeader(std::string* name)
{
    std::uint8_t sig[4];
    Read(sig, 4);
    if (std::memcmp(sig, kSignature, 4) != 0)
        throw EStreamError(SInvalidImage);
    std::string className = ReadShort();
    std::string own = ReadShort();
    // The name is read even when not wanted, so the position moves past it.
    if (name)
        *name = std::move(own);
    return className;
}

bool TComponentReader::ReadProperty(TStreamProperty& property)
{
    property.Name = ReadShort();
    // Property.Value keeps its old contents when false is returned.
    if (property.Name.empty())
        return false;
    property.Value = ReadValue();
    return true;
}

void TComponentReader::ReadEnd()
{
    // Settings objects own no children, so anything but the end marker is a damaged record.
    if (ReadByte() != 0)
        throw EStreamError(SInvalidImage);
}

TStreamValue TComponentReader::ReadValue()
{
    TStreamValue v;
    // Any byte is accepted here; tags without a case fall to the default and raise SInvalidImage.
    v.Type = TValueType(ReadByte());
    switch (v.Type) {
    case vaNull:
    case vaNil:
        break;
    case vaInt8:
        // The int8 cast sign-extends, e.g. byte 0xFF gives -1.
        v.Int = std::int8_t(ReadByte());
        break;
    case vaInt16: {
        std::uint8_t b[2];
        Read(b, 2);
        v.Int = std::int16_t(b[0] | (b[1] << 8));
        break;
    }
    case vaInt32:
        v.Int = std::int32_t(ReadU32());
        break;
    case vaInt64: {
        const std::uint64_t lo = ReadU32();
        const std::uint64_t hi = ReadU32();
        v.Int = std::int64_t(lo | (hi << 32));
        break;
    }
    case vaExtended: {
        std::uint8_t x[10];
        Read(x, 10);
        v.Float = ExtendedToDouble(x);
        break;
    }
    case vaSingle: {
        const std::uint32_t b = ReadU32();
        v.Float = std::bit_cast<float>(b);
        break;
    }
    case vaDouble:
    case vaDate: {
        const std::uint64_t lo = ReadU32();
        const std::uint64_t hi = ReadU32();
        v.Float = std::bit_cast<double>(lo | (hi << 32));
        break;
    }
    case vaCurrency: {
        const std::uint64_t lo = ReadU32();
        const std::uint64_t hi = ReadU32();
        // Currency is a 64-bit integer scaled by 10000, so raw 12345 gives 1.2345.
        v.Float = double(std::int64_t(lo | (hi << 32))) / 10000.0;
        break;
    }
    case vaString:
    case vaIdent:
        v.Text = ReadShort();
        break;
    case vaLString:
    case vaUTF8String:
    case vaBinary:
        // Binary bytes are kept as raw bytes in Text.
        v.Text = ReadCounted(ReadU32());
        break;
    case vaWString: {
        const std::uint32_t units = ReadU32();
        // Comparing against half the remaining bytes avoids overflowing units * 2.
        if (units > (fSize - fPos) / 2)
            throw EStreamError(SReadError);
        v.Text = Utf16ToUtf8(fData + fPos, units);
        fPos += std::size_t(units) * 2;
        // The value is retagged as UTF-8, a tag WriteValue can write.
        v.Type = vaUTF8String;
        break;
    }
    case vaFalse:
    case vaTrue:
        v.Int = v.Type == vaTrue;
        break;
    case vaSet:
        for (;;) {
            std::string m = ReadShort();
            // The zero-length member ends the set; an empty set is just this byte.
            if (m.empty())
                break;
            // A set has at most 256 members.
            if (v.Members.size() == 256)
                throw EStreamError(SInvalidPropertyValue);
            v.Members.push_back(std::move(m));
        }
        break;
    case vaList:
    case vaCollection:
        // Lists and collections belong to classes that are not streamed here.
        throw EStreamError(SInvalidPropertyValue);
    default:
        throw EStreamError(SInvalidImage);
    }
    return v;
}

} // namespace cstream
