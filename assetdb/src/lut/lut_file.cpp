// The ".cube" LUT reader, and loading either kind of LUT file by its name.
#include "assetdb/lut_file.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/file_utils.h"

namespace {

// The largest sizes table_size accepts for each kind. A 3D table of size 256 holds 256^3 =
// 16,777,216 entries of three floats; a 1D table of size 65536 holds 65,536.
constexpr u32 kMax1DSize = 65536;
constexpr u32 kMax3DSize = 256;
// The shortest data line ("0 0 0") without its line break.
constexpr u64 kMinEntryBytes = 5;

// Leaves out '\n' and '\r' because run splits the text at those before a Line is made, so they
// never occur inside one.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
// A line whose first non-space character is an ASCII letter is read as a keyword; anything else,
// such as a digit, '-', '+' or '.', is read as a table entry.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One line of the text without its line break, consumed token by token.
struct Line {
    // Moves forward as tokens are consumed; end is one past the line's last character and never
    // includes the line break.
    const char* cursor;
    const char* end;

    void skip_spaces() {
        while (cursor < end && is_space(*cursor)) ++cursor;
    }
    // Nothing but spaces and an optional comment left.
    bool at_end() {
        // A '#' after any run of spaces starts a comment, so "0 0 0 # black" is complete after its
        // three numbers.
        skip_spaces();
        return cursor == end || *cursor == '#';
    }
    // The next token (up to a space, a '#' or the end); empty at the end.
    bool token(const char*& begin, const char*& finish) {
        // Leaves the cursor just past the token, so repeated calls walk the line from left to
        // right; a '#' also ends a token, so "1.0#x" yields "1.0".
        skip_spaces();
        begin = cursor;
        while (cursor < end && !is_space(*cursor) && *cursor != '#') ++cursor;
        finish = cursor;
        // False when only spaces, a comment or nothing remain, which the parsers treat as a
        // missing value.
        return finish > begin;
    }
    // The lengths must match exactly, so "TITLEX" does not match "TITLE".
    bool word_is(const char* begin, const char* finish, const char* word) {
        const size_t length = std::strlen(word);
        return size_t(finish - begin) == length && std::memcmp(begin, word, length) == 0;
    }
    // A finite decimal float filling a whole token.
    bool number(f32& value) {
        // Reads the next token and accepts it only if the whole of it is a finite number.
        const char* begin;
        const char* finish;
        if (!token(begin, finish)) return false;
        // std::from_chars takes no leading '+', so one is skipped here. A lone "+" or a second
        // sign as in "+-1" is rejected; "+0.5" reads as 0.5.
        if (*begin == '+' && (++begin == finish || *begin == '-')) return false;
        // The general format takes both fixed and exponent notation, such as "1e-3".
        const std::from_chars_result parsed = std::from_chars(begin, finish, value, std::chars_format::general);
        // ptr == finish rejects trailing text such as "0.5x". An ec of out of range rejects
        // overflowing numbers, and isfinite rejects "inf" and "nan", which from_chars itself
        // accepts.
        return parsed.ec == std::errc() && parsed.ptr == finish && std::isfinite(value);
    }
    // A decimal integer filling a whole token.
    bool integer(u32& value) {
        // Reads the next token and accepts it only if the whole of it is an unsigned decimal
        // integer.
        const char* begin;
        const char* finish;
        if (!token(begin, finish)) return false;
        // For an unsigned target, from_chars accepts no sign and reports out of range above
        // 4294967295, so "-2" and "5000000000" fail rather than wrap.
        const std::from_chars_result parsed = std::from_chars(begin, finish, value, 10);
        return parsed.ec == std::errc() && parsed.ptr == finish;
    }
};

// Header facts for one kind of table (1D or 3D), gathered before the first data line. rangeMin and
// rangeMax are used only when hasRange is set.
struct TableShape {
    bool declared = false;
    u32 size = 0;
    bool hasRange = false;
    f32 rangeMin = 0, rangeMax = 1;

    // A 3D table holds size^3 entries, so size 33 gives 35,937. The product is taken in u64, so
    // even 256^3 cannot overflow.
    u64 entries(u32 dimension) const {
        return dimension == 1 ? u64(size) : u64(size) * size * size;
    }
};

// Parses the text in one pass, line by line: header keywords first, then entries that fill the 1D
// table before the 3D table. Results go into the LutFile passed in, and the first failure is
// recorded in error.
class CubeParser {
public:
    // The text need not end with a NUL, since every scan stops at mEnd; text itself must not be
    // null.
    CubeParser(const char* text, u64 size, LutFile& out) : mText(text), mEnd(text + size), mOut(out) {}

    bool run() {
        // A UTF-8 byte-order mark before the first line.
        if (mEnd - mText >= 3 && std::memcmp(mText, "\xEF\xBB\xBF", 3) == 0) mText += 3;
        // A line ends at '\n', at '\r', or at "\r\n" taken as one break. The break is consumed
        // after the line is parsed.
        const char* cursor = mText;
        while (cursor < mEnd) {
            const char* lineEnd = cursor;
            while (lineEnd < mEnd && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
            // Counted before parsing, so fail records the 1-based number of the line being read.
            ++mLine;
            Line line{cursor, lineEnd};
            if (!line_of_text(line)) return false;
            cursor = lineEnd;
            if (cursor < mEnd) {
                const char lineBreak = *cursor++;
                if (lineBreak == '\r' && cursor < mEnd && *cursor == '\n') ++cursor;
            }
        }
        // A text that is empty or holds only comments passes here with no tables.
        return finish();
    }

    // Set only by fail; read it after run returns false.
    LutParseError error;

private:
    // Always returns false, so callers can write "return fail(...)". Only string literals are
    // passed, so the message needs no storage of its own.
    bool fail(const char* message) {
        error.line = mLine;
        error.message = message;
        return false;
    }

    bool line_of_text(Line& line) {
        // Blank and comment-only lines are skipped before the NUL check.
        if (line.at_end()) return true;
        // The scan runs from the first token to the line's end, so a NUL even inside a trailing
        // comment rejects the line.
        for (const char* p = line.cursor; p < line.end; ++p)
            if (*p == 0) return fail("The line holds a NUL byte.");
        if (is_letter(*line.cursor)) return keyword(line);
        return entry(line);
    }

    bool keyword(Line& line) {
        const char* begin;
        const char* finish;
        line.token(begin, finish);
        // Once data has begun, any line starting with a letter fails, including keywords this
        // parser would otherwise ignore.
        if (mInData) return fail("A keyword follows the table data.");
        if (line.word_is(begin, finish, "TITLE")) return title(line);
        if (line.word_is(begin, finish, "LUT_1D_SIZE")) return table_size(line, m1D, kMax1DSize);
        if (line.word_is(begin, finish, "LUT_3D_SIZE")) return table_size(line, m3D, kMax3DSize);
        if (line.word_is(begin, finish, "DOMAIN_MIN")) return domain(line, mHasDomainMin, mDomainMin);
        if (line.word_is(begin, finish, "DOMAIN_MAX")) return domain(line, mHasDomainMax, mDomainMax);
        if (line.word_is(begin, finish, "LUT_1D_INPUT_RANGE")) return input_range(line, m1D);
        if (line.word_is(begin, finish, "LUT_3D_INPUT_RANGE")) return input_range(line, m3D);
        // Unknown keywords and their arguments are skipped, but only in the header.
        return true;  // a keyword of some other tool
    }

    // The title is the text between the first pair of double quotes. There is no escape, so a
    // title cannot hold '"', though an empty "" is accepted.
    bool title(Line& line) {
        if (mHasTitle) return fail("TITLE is given twice.");
        line.skip_spaces();
        if (line.cursor == line.end || *line.cursor != '"') return fail("TITLE needs a text in double quotes.");
        const char* begin = ++line.cursor;
        while (line.cursor < line.end && *line.cursor != '"') ++line.cursor;
        if (line.cursor == line.end) return fail("The TITLE text has no closing quote.");
        // The cursor steps past the closing quote so that at_end checks only what follows it.
        const char* finish = line.cursor++;
        if (!line.at_end()) return fail("Unexpected text after TITLE.");
        mHasTitle = true;
        if (!mOut.title.assign(begin, u32(finish - begin))) return fail("No memory for the title.");
        return true;
    }

    // For example, "LUT_3D_SIZE 33" passes, while 1 or 257 fails the range check. A second size
    // for the same kind fails even if it repeats the same number.
    bool table_size(Line& line, TableShape& table, u32 maxSize) {
        if (table.declared) return fail("A table size is given twice.");
        u32 size = 0;
        if (!line.integer(size) || !line.at_end()) return fail("A table size needs one integer.");
        if (size < 2 || size > maxSize) return fail("The table size is out of range.");
        table.declared = true;
        table.size = size;
        return true;
    }

    // Needs exactly three finite numbers. Whether min lies below max is checked only in
    // start_data, since the two bounds may come in either order.
    bool domain(Line& line, bool& given, f32 (&value)[3]) {
        if (given) return fail("A domain bound is given twice.");
        for (f32& v : value)
            if (!line.number(v)) return fail("A domain bound needs three numbers.");
        if (!line.at_end()) return fail("A domain bound needs three numbers.");
        given = true;
        return true;
    }

    // A range given here replaces DOMAIN_MIN and DOMAIN_MAX for this kind of table, the same for
    // all three channels (see add_table).
    bool input_range(Line& line, TableShape& table) {
        if (table.hasRange) return fail("An input range is given twice.");
        if (!line.number(table.rangeMin) || !line.number(table.rangeMax) || !line.at_end())
            return fail("An input range needs two numbers.");
        // Written as !(min < max), so equal bounds such as "0 0" are also rejected.
        if (!(table.rangeMin < table.rangeMax)) return fail("An input range must run from a smaller to a larger value.");
        table.hasRange = true;
        return true;
    }

    // The first data line: the header is complete, the tables are made.
    bool start_data() {
        // Runs once, on the first data line.
        if (!m1D.declared && !m3D.declared) return fail("Table data comes before LUT_1D_SIZE or LUT_3D_SIZE.");
        // Unset bounds keep their defaults of 0 and 1, so "DOMAIN_MIN 2 2 2" alone fails against
        // the default maximum of 1.
        for (u32 c = 0; c < 3; ++c)
            if (!(mDomainMin[c] < mDomainMax[c])) return fail("DOMAIN_MIN must lie below DOMAIN_MAX.");
        // Every entry takes a line of at least five characters, so a text too
        // short for its tables never sizes their storage.
        const u64 entries = (m1D.declared ? m1D.entries(1) : 0) + (m3D.declared ? m3D.entries(3) : 0);
        // Measures the whole text after any BOM, not just what is left. For size 33 (35,937
        // entries), remaining / 5 + 1 must reach 35,937, so at least 179,680 bytes are needed.
        const u64 remaining = u64(mEnd - mText);
        if (entries > remaining / kMinEntryBytes + 1) return fail("The text is too short for its tables.");
        // The 1D table is appended first, so mTable fills it before the 3D table.
        if (m1D.declared && !add_table(1, m1D)) return false;
        if (m3D.declared && !add_table(3, m3D)) return false;
        // Set only after both tables exist; any keyword after this point fails.
        mInData = true;
        return true;
    }

    // Appends one table and reserves space for all its entries. entry compares the stored count
    // with this capacity to tell when the table is full.
    bool add_table(u32 dimension, const TableShape& shape) {
        LutTable* table = mOut.tables.append_default(1);
        if (!table) return fail("No memory for the table.");
        table->dimension = dimension;
        table->channels = 3;
        table->dataType = ELutDataType::Float32;
        table->size[0] = shape.size;
        // A 1D table uses only size[0]; the other axes are 1.
        table->size[1] = dimension == 3 ? shape.size : 1;
        table->size[2] = dimension == 3 ? shape.size : 1;
        for (u32 c = 0; c < 3; ++c) {
            table->domainMin[c] = shape.hasRange ? shape.rangeMin : mDomainMin[c];
            table->domainMax[c] = shape.hasRange ? shape.rangeMax : mDomainMax[c];
        }
        // The largest count, 256^3 * 3 = 50,331,648 floats, fits in a u32.
        if (!table->data.set_capacity(u32(shape.entries(dimension) * 3))) return fail("No memory for the table.");
        return true;
    }

    bool entry(Line& line) {
        // The first entry runs start_data, which checks the header and makes the tables.
        if (!mInData && !start_data()) return false;
        // mTable moves past the last table only when every table is full.
        if (mTable >= mOut.tables.size()) return fail("The file holds more entries than its tables.");
        f32 rgb[3];
        for (f32& v : rgb)
            if (!line.number(v)) return fail("An entry needs three numbers.");
        if (!line.at_end()) return fail("An entry needs three numbers.");
        LutTable& table = mOut.tables.mData[mTable];
        table.data.append(rgb, 3);  // within the capacity set for the table
        // With a 1D size of 2, the table is full after two entries (six floats), so the third
        // entry starts the 3D table.
        if (table.data.size() == table.data.capacity()) ++mTable;
        return true;
    }

    // A header with no table sizes and no data is valid and gives a LutFile with no tables.
    bool finish() {
        if (!mInData) {
            if (m1D.declared || m3D.declared) return fail("The file declares a table but holds no entries.");
            return true;
        }
        // A table that is only partly filled fails here.
        if (mTable < mOut.tables.size()) return fail("The file holds fewer entries than its tables.");
        return true;
    }

    // Moved past a BOM by run; start_data measures from it.
    const char* mText;
    const char* mEnd;
    LutFile& mOut;
    u32 mLine = 0;
    bool mInData = false;
    bool mHasTitle = false;
    bool mHasDomainMin = false;
    bool mHasDomainMax = false;
    // The domain defaults for each channel when DOMAIN_MIN or DOMAIN_MAX is missing.
    f32 mDomainMin[3] = {0, 0, 0};
    f32 mDomainMax[3] = {1, 1, 1};
    TableShape m1D;
    TableShape m3D;
    u32 mTable = 0;  // the table that the next entry fills
};

// Case-sensitive. The two suffixes never both match: the last five bytes of ".smcube" are "mcube",
// not ".cube".
bool ends_with(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

}  // namespace

// A null text is parsed as an empty one and so succeeds with no tables. On failure the tables are
// released, and the error is copied only when the caller asked for it.
bool parse_cube_lut(const char* text, u64 size, LutFile& out, LutParseError* error) {
    if (!text) size = 0;
    CubeParser parser(text ? text : "", size, out);
    if (parser.run()) return true;
    out.tables.release();
    if (error) *error = parser.error;
    return false;
}

// Chooses the parser by extension. Errors go to the caller's struct, or to a local one when error
// is null.
LutFile* lut_file_load(const char* path, Allocator& allocator, LutParseError* error) {
    LutParseError local;
    LutParseError& why = error ? *error : local;
    const bool text = path && ends_with(path, ".cube");
    const bool binary = path && ends_with(path, ".smcube");
    if (!text && !binary) {
        why = {0, "The file is not a .cube or .smcube LUT."};
        return nullptr;
    }
    Blob bytes;
    const FileResult file = read_file(path, bytes, allocator);
    // EmptyFile is accepted. An empty .cube then yields a LUT with no tables, while an empty
    // .smcube fails its SML1 check.
    if (file != FileResult::Ok && file != FileResult::EmptyFile) {
        why = {0, "The file cannot be read."};
        return nullptr;
    }
    // The LutFile records the allocator as its owner; lut_file_free deletes it through that owner.
    LutFile* lut = allocator_new<LutFile>(&allocator, &allocator);
    if (!lut) {
        allocator.deallocate(bytes.data);
        why = {0, "No memory for the LUT."};
        return nullptr;
    }
    const bool parsed = text ? parse_cube_lut(reinterpret_cast<const char*>(bytes.data), bytes.size, *lut, &why)
                             : parse_smcube_lut(bytes.data, bytes.size, *lut, &why);
    // The file bytes are freed on success too, since the parsers write the table numbers into the
    // LutFile's own storage.
    allocator.deallocate(bytes.data);
    if (!parsed) {
        // A failed parse also frees the LutFile, so the caller receives either a whole LUT or
        // null.
        lut_file_free(lut);
        return nullptr;
    }
    return lut;
}

// Accepts null; deletes the file through the allocator it recorded when created.
void lut_file_free(LutFile* file) {
    if (!file) return;
    allocator_delete(file->owner, file);
}
