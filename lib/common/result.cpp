/*
 * Maps result codes to fixed English phrases for reports; the pointers refer to string literals,
 * so nobody frees them.
 */
#include "common/result.h"

namespace common {

const char* describe(Result r)
{
    // Without a default label, compilers can warn about an enumerator that lacks a phrase.
    switch (r) {
    case Result::ok: return "ok";
    case Result::bad_command: return "bad command line";
    case Result::cannot_open: return "cannot open file";
    case Result::not_archive: return "not an archive or damaged headers";
    case Result::data_error: return "data error (CRC or corrupt data)";
    case Result::unsupported: return "unsupported method or encryption";
    case Result::write_error: return "write error";
    case Result::unsafe_path: return "unsafe member name skipped";
    case Result::no_match: return "no member matched";
    case Result::same_file: return "archive is the file being added";
    case Result::limit_exceeded: return "size limit exceeded";
    case Result::internal: return "internal error";
    case Result::cancelled: return "cancelled";
    case Result::disk_full: return "disk full";
    }
    // Reached when an integer cast to Result matches no enumerator, such as 14.
    return "unknown error";
}

} // namespace common
