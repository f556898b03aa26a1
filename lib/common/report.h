// The caller's output buffer: archivers write a short report into it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// Copies as much of text as fits, always NUL-terminated, never writing past
// size bytes. A null buffer or a size of 0 is left alone. A cut never splits a
// multi-byte character of the given code page's text: pass how the text is
// encoded through lead_byte (true for a byte that starts a two-byte pair).
void write_report(char* buffer, size_t size, std::string_view text,
                  bool (*lead_byte)(unsigned char) = nullptr);

// A DLL's report: UTF-8 text written in the system's narrow encoding (the
// ANSI code page, where the caller reads it). A character without an exact
// form there becomes '?' (no best fit: a name must not turn into another
// name), so the rest still reaches the caller; the cut at size falls between
// characters.
void write_system_report(char* buffer, size_t size, std::string_view utf8);

// The frame of a DLL's command export: call fills a UTF-8 report and returns
// the job's result; the report goes to the caller's buffer
// (write_system_report) and the result's code is returned. Nothing is thrown
// out: when call throws, what it had reported is dropped, failure_report is
// written instead and the code is Result::internal's.
int answer_caller(char* buffer, size_t size, std::string_view failure_report,
                  const std::function<Result(std::string& report)>& call);

} // namespace common
