// Value texts for messages and the member reads that report refused values.

#include "json_reading.h"

#include "core/log.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Writes a bounded text of `value` into `out`. `nested` marks an array element: an inner array
// then shows as "[...]", so arrays go one level deep only. Integers are tried as u64 before i64,
// so 5 prints through PRIu64 and -5 through PRId64; only numbers that fit neither reach the double
// branch.
void describe(const JsonValue& value, char* out, size_t size, bool nested) {
    // With no room even for the terminator, `out` is left as it is.
    if (size == 0) return;
    // Starts empty, so `out` holds a terminated text before any branch appends to it.
    out[0] = 0;
    if (value.IsUint64()) {
        std::snprintf(out, size, "%" PRIu64, u64(value.GetUint64()));
    } else if (value.IsInt64()) {
        std::snprintf(out, size, "%" PRId64, i64(value.GetInt64()));
    } else if (value.IsNumber()) {
        // As the writers write numbers: the shortest digits that read back, and
        // a decimal zero on integral values, so that 1.0 shows it is no integer.
        char digits[32];
        // dtoa returns the end of the digits it wrote; the precision in "%.*s" passes exactly that
        // many characters, bounded again by `size`.
        const char* end = rapidjson::internal::dtoa(value.GetDouble(), digits);
        std::snprintf(out, size, "%.*s", int(end - digits), digits);
    } else if (value.IsBool()) {
        std::snprintf(out, size, "%s", value.GetBool() ? "true" : "false");
    } else if (value.IsNull()) {
        std::snprintf(out, size, "null");
    } else if (value.IsString()) {
        std::snprintf(out, size, "a string");
    } else if (value.IsObject()) {
        std::snprintf(out, size, "an object");
    } else if (nested) {
        std::snprintf(out, size, "[...]");
    } else {
        // Builds a top-level array in place, with `used` counting the bytes written so far; each
        // step stops once only the terminator's byte is left. Example: [1, 2.5, true, null, 7]
        // gives "[1, 2.5, true, null, ...]".
        size_t used = size_t(std::snprintf(out, size, "["));
        for (u32 i = 0; i < value.Size() && used + 1 < size; ++i) {
            // At the fifth element the rest becomes ", ...", so at most four elements are shown.
            if (i == 4) {
                used += size_t(std::snprintf(out + used, size - used, ", ..."));
                break;
            }
            if (i) used += size_t(std::snprintf(out + used, size - used, ", "));
            if (used + 1 >= size) break;
            // The element is written with nested true. Since describe returns nothing, its length
            // is then measured with strlen.
            describe(value[i], out + used, size - used, true);
            used += std::strlen(out + used);
        }
        // The closing bracket is added only when it fits; a truncated text ends without it.
        if (used + 1 < size) std::snprintf(out + used, size - used, "]");
    }
}


}  // namespace

// The top-level entry, so an array is expanded one level.
void describe_json_value(const JsonValue& value, char* out, size_t size) { describe(value, out, size, false); }

// Below the midpoint between the largest float and 2^128, from which on the
// conversion rounds to infinity.
bool json_number_fits_float(const JsonValue& value) {
    // Values that are not numbers pass, so callers may test any value. The bound is compared on
    // the double, before any conversion to float.
    return !value.IsNumber() || std::fabs(value.GetDouble()) < 0x1.ffffffp+127;
}

// Only the pointers are kept; the caller keeps `tag` and `source` alive for as long as lines are
// written.
CheckedReads::CheckedReads(const char* tag, const char* source, bool reportShapes)
    : mTag(tag), mSource(source), mReportShapes(reportShapes) {}

// Replaces the whole position. A call without a part clears the previous part, so lines about a
// new element never carry the old element's part.
void CheckedReads::at(const char* array, u32 index, const char* part, u32 partIndex) {
    mArray = array;
    mIndex = index;
    mPart = part;
    mPartIndex = partIndex;
}

// Before any at call, the text is "scene". Each piece is appended only while `used` is still below
// `size`.
void CheckedReads::place(char* out, size_t size) const {
    if (size == 0) return;
    size_t used = size_t(std::snprintf(out, size, "%s", mArray ? mArray : "scene"));
    if (mIndex != kNoIndex && used < size)
        used += size_t(std::snprintf(out + used, size - used, " element %u", mIndex));
    if (mSource && used < size) {
        char source[160];
        // The file name goes through log_safe_text into its own 160-byte buffer before it enters
        // the line, as refuse_word does with words.
        log_safe_text(mSource, std::strlen(mSource), source, sizeof(source));
        used += size_t(std::snprintf(out + used, size - used, " of %s", source));
    }
    if (mPart && used < size) {
        used += size_t(std::snprintf(out + used, size - used, ", %s", mPart));
        if (mPartIndex != kNoIndex && used < size)
            std::snprintf(out + used, size - used, " element %u", mPartIndex);
    }
}

// Logs unconditionally; reportShapes is consulted only on the report path. A null outcome reads
// "it is ignored".
void CheckedReads::refuse(const char* key, const JsonValue& value, const char* expected, const char* outcome) const {
    char where[256];
    place(where, sizeof(where));
    char shown[128];
    describe(value, shown, sizeof(shown), false);
    KIV_LOG_WARNING(mTag, "%s: \"%s\" cannot be %s (expected %s); %s.", where, key, shown, expected,
                    outcome ? outcome : "it is ignored");
}

void CheckedReads::refuse_word(const char* key, const JsonText& word, const char* expected,
                               const char* outcome) const {
    char where[256];
    place(where, sizeof(where));
    char shown[128];
    log_safe_text(word.data, word.length, shown, sizeof(shown));
    KIV_LOG_WARNING(mTag, "%s: \"%s\" cannot be \"%s\" (expected %s); %s.", where, key, shown, expected,
                    outcome ? outcome : "it is ignored");
}

void CheckedReads::missing(const char* key, const char* expected, const char* outcome) const {
    char where[256];
    place(where, sizeof(where));
    KIV_LOG_WARNING(mTag, "%s: \"%s\" is missing (expected %s); %s.", where, key, expected, outcome);
}

// Always returns false, so each read_ method can end in "|| refused(...)" and still yield false.
// Any array element out of range counts: with reportShapes false, [1, 1e39] is still logged.
bool CheckedReads::report(const JsonValue& value, const char* key, const char* expected, const char* outcome) const {
    // A number beyond the float range is always reported; values of another
    // kind only when asked to.
    bool inRange = json_number_fits_float(value);
    if (value.IsArray())
        for (u32 i = 0; i < value.Size() && inRange; ++i) inRange = json_number_fits_float(value[i]);
    if (mReportShapes || !inRange) refuse(key, value, expected, outcome);
    return false;
}
