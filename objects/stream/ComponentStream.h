#pragma once
// The component stream format: one object as "TPF0", its class name, its (empty) name and its
// published properties by name with typed values. Plain bytes in and out, no Qt, so the
// objects file, the single-object files and the fuzzer share one bounded reader.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cstream {

// Value tags of the stream.
enum TValueType : std::uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SInvalidImage = "Invalid stream format";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";

// Every failure of a read: the message is one of the texts above (or names the property).
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One property value as it stands in the stream.
struct TStreamValue {
    TValueType Type = vaNull;
    std::int64_t Int = 0;            // integer tags
    double Float = 0;                // vaExtended, vaDouble, vaSingle
    std::string Text;                // string and identifier bytes (vaUTF8String: UTF-8)
    std::vector<std::string> Members; // vaSet

    static TStreamValue Integer(std::int64_t v);
    static TStreamValue Extended(double v);
    static TStreamValue Boolean(bool v);
    static TStreamValue Ident(std::string v);
    // Latin-1 bytes: vaString, or vaLString above 255 bytes.
    static TStreamValue String8(std::string v);
    static TStreamValue StringUtf8(std::string v);
    static TStreamValue Set(std::vector<std::string> members);

    bool IsInteger() const { return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64; }
    bool IsString() const
    {
        return Type == vaString || Type == vaLString || Type == vaUTF8String || Type == vaWString;
    }
};

struct TStreamProperty {
    std::string Name;
    TStreamValue Value;
};

// The 80-bit extended format, by bit operations: every double converts exactly.
void DoubleToExtended(double value, std::uint8_t out[10]);
// Rounded to the nearest double; out-of-range values become infinities or zero.
double ExtendedToDouble(const std::uint8_t in[10]);

class TComponentWriter {
public:
    explicit TComponentWriter(std::vector<std::uint8_t>& out) : fOut(out) {}

    // "TPF0", the class name, the component name.
    void WriteHeader(const std::string& className, const std::string& name = std::string());
    void WriteProperty(const std::string& name, const TStreamValue& value);
    // Ends the property list and the (empty) list of children.
    void WriteEnd();

private:
    void WriteByte(std::uint8_t b) { fOut.push_back(b); }
    void WriteBytes(const void* p, std::size_t n);
    void WriteU32(std::uint32_t v);
    // A short string; longer names are a programming error.
    void WriteShort(const std::string& s);
    void WriteValue(const TStreamValue& value);

    std::vector<std::uint8_t>& fOut;
};

// Reads records from a block of bytes; each length is checked against what remains before
// anything is allocated, and a short or malformed record raises EStreamError.
class TComponentReader {
public:
    TComponentReader(const std::uint8_t* data, std::size_t size) : fData(data), fSize(size) {}

    bool AtEnd() const { return fPos >= fSize; }
    std::size_t Position() const { return fPos; }

    // "TPF0" and the class name; the component name is read and returned through name.
    std::string ReadHeader(std::string* name = nullptr);
    // The next property; false at the end of the property list.
    bool ReadProperty(TStreamProperty& property);
    // The end of the children list (a record has none).
    void ReadEnd();

private:
    std::uint8_t ReadByte();
    void Read(void* p, std::size_t n);
    std::uint32_t ReadU32();
    std::string ReadShort();
    std::string ReadCounted(std::size_t n);
    TStreamValue ReadValue();

    const std::uint8_t* fData;
    std::size_t fSize;
    std::size_t fPos = 0;
};

} // namespace cstream
