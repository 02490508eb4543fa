#pragma once
// The one way to include RapidJSON in this project. RapidJSON reports a broken
// precondition (a value of the wrong type, a missing member) through
// RAPIDJSON_ASSERT, which by default aborts the process; the modules run inside
// the user's interpreter, so here it logs an assertion line instead. Callers
// still test every value's type before they touch it: the assertion is a last
// line of defence, not a way to continue.

#if defined(RAPIDJSON_RAPIDJSON_H_) && !defined(KIV_RAPIDJSON_CONFIGURED)
#error "include asset_model/json.h before any RapidJSON header"
#endif
#define KIV_RAPIDJSON_CONFIGURED 1

void json_report_assertion(const char* expression);

#define RAPIDJSON_ASSERT(x) ((x) ? (void)0 : json_report_assertion(#x))
#define RAPIDJSON_NOEXCEPT_ASSERT(x) RAPIDJSON_ASSERT(x)

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
